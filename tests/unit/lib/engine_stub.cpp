// A stand-in engine module, carried by the tests as the program carries the real one: its
// updater plugin bears a name of its own, so a test can tell which module it met.

#include "lib/engine.h"

namespace {

const dorvi::EngineParts kParts{
    .updater_plugin = [] { return shell::build_plugin(shell::new_plugin_builder("engine-stub")); },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const dorvi::EngineParts* dorvi_engine_parts() { return &kParts; }
