// Placeholder until the updater module lands.
namespace tesselctl::updater {}
