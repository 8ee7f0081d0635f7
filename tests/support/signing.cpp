/*
 * Composes the shell commands that sign and verify a program, and judges the verifier's report.
 * Both commands send error output to standard output, so one stream carries the whole report.
 */
#include "tests/support/signing.h"

#include "tests/support/command_runner.h"

namespace ombrex::test {

std::string signCommands(const std::string& dir, const std::string& in, const std::string& out) {
    const std::string key = shellQuote(dir + "/key.pem"), cert = shellQuote(dir + "/cert.pem");
    // Only the certificate's presence decides whether a new pair is made. The key has no
    // passphrase (-nodes), so signing never stops to ask for one.
    return "{ [ -f " + cert + " ] || openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Ombrex test' -keyout " +
           key + " -out " + cert + "; } >/dev/null 2>&1 && osslsigncode sign -certs " + cert + " -key " + key +
           " -n 'Ombrex test' -in " + shellQuote(in) + " -out " + shellQuote(out) + " 2>&1";
}

std::string verifyCommand(const std::string& dir, const std::string& file) {
    return "osslsigncode verify -CAfile " + shellQuote(dir + "/cert.pem") + " -in " + shellQuote(file) + " 2>&1";
}

bool signatureIntact(const std::string& report) {
    auto digest = [&](const std::string& label) {
        size_t at = report.find(label);
        return at == std::string::npos ? std::string() : report.substr(at + label.size(), 64);
    };
    std::string current = digest("Current message digest    : ");
    // The length check keeps two missing labels, both giving empty strings, from passing as equal
    // digests.
    return report.find("Signature verification: ok") != std::string::npos && current.size() == 64 &&
           current == digest("Calculated message digest : ");
}

}  // namespace ombrex::test
