// The options of `ombrex pack` that make a maker's own installer: caption,
// text, icon, version resource, elevation, and the settings the program
// starts with.
#pragma once
#include <string>
#include <vector>

#include "cli/cli.h"
#include "writer/stub_branding.h"

namespace ombrex::cli {

// The options, to join pack's own.
extern const std::vector<OptionDef> installerOptionDefs;
// Their lines of pack's help.
extern const char installerUsage[];

// Reads the installer options of parsed into *b (the icon file's bytes
// included). Returns 0, or the exit status after saying what is wrong.
int readInstallerOptions(const ParsedArgs& parsed, const std::string& output, writer::Branding* b);

}  // namespace ombrex::cli
