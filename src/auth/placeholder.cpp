// Placeholder until the auth module lands.
namespace tesselctl::auth {}
