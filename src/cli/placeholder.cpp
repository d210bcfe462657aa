// Placeholder until the cli module lands.
namespace tesselctl::cli {}
