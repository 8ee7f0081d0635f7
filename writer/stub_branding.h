// A maker's own installer: the stub's caption, introduction line, icon,
// version resource, elevation and settings, written into its resources.
#pragma once
#include <cstdint>
#include <string>

#include "common/sfx_settings.h"

namespace ombrex::writer {

struct Branding {
    bool hasTitle = false;
    std::string title;        // UTF-8: the main dialog's and the message boxes' caption
    bool hasText = false;
    std::string text;         // UTF-8: the introduction line of the main dialog
    std::string icon;         // the bytes of a .ico or .png file; empty keeps the stub's icon
    std::string version;      // "1", "1.2", "1.2.3" or "1.2.3.4"; empty keeps 1.0.0.0
    std::string company, product, description;  // UTF-8; empty: not given
    std::string fileName;     // the output file's name, for the version resource
    bool admin = false;       // the manifest asks for elevation
    // The settings record.
    bool silent = false;
    bool flat = false;
    bool tempRun = false;     // the command runs in a temporary folder
    bool wait = false;        // the program waits for the command and ends with its code
    SettingsOverwrite overwrite = SettingsOverwrite::NotGiven;
    std::string destination;  // UTF-8, environment variables expanded by the program
    std::string command;      // UTF-8: run after a clean run
    std::string license;      // UTF-8: accepted before anything else; empty: none
    std::string finish;       // UTF-8: shown after a clean run; empty: none
};

// True when anything differs from the stub as it is.
bool brandingGiven(const Branding& b);
// Whether file (the bytes of an .ico or PNG file) holds icon images the
// program can take; false says why.
bool checkIcon(const std::string& file, std::string* error);
// Whether the title and text of b fit the program's dialog; false says why.
bool checkTexts(const Branding& b, std::string* error);

// The settings record of b (see common/sfx_settings.h).
std::string settingsRecord(const Branding& b);

// Writes b into the resources of stub. Nothing is touched when no branding
// is given. False, with the reason in *error, when a value cannot be written
// (a bad icon or version, a text too long) or the stub lacks a resource.
bool brandStub(std::string* stub, const Branding& b, std::string* error);

// "1.2.3.4" as four numbers of 0 to 65535; missing parts are 0.
bool parseVersion(const std::string& text, uint16_t parts[4]);

// UTF-8 as UTF-16; false for bytes that are not UTF-8.
bool utf8ToUtf16(const std::string& utf8, std::u16string* out);

}  // namespace ombrex::writer
