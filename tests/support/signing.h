// Authenticode signing for tests: osslsigncode under a throwaway self-signed
// certificate that openssl makes at test time. Shell commands, run through
// runCommand natively or by /bin/sh started from a program under Wine.
#pragma once
#include <string>

namespace ombrex::test {

// Makes dir/key.pem and dir/cert.pem (unless they are there), then signs the
// program in into out. Paths are Linux paths.
std::string signCommands(const std::string& dir, const std::string& in, const std::string& out);
// Verifies the signature of file against dir/cert.pem as the trusted root:
// prints osslsigncode's report, which says "Signature verification: ok" and
// gives equal current and calculated message digests when the file is intact.
std::string verifyCommand(const std::string& dir, const std::string& file);
// Whether the report of verifyCommand shows an intact signature.
bool signatureIntact(const std::string& report);

}  // namespace ombrex::test
