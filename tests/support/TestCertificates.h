#pragma once

// A certificate authority made afresh by each test that needs one, so that https servers on
// loopback addresses can be verified the way real ones are, with nothing secret in the repo.

#include "support/LoopbackServer.h"

#include <QTemporaryDir>

#include <map>
#include <string>

namespace testing {

// The server certificates the authority issues, each for what a client may meet.
enum class Certificate {
    // Signed by the authority, valid now, for localhost and every address from 127.0.0.1 to
    // 127.0.0.254.
    Good,
    WrongHost,    // signed by the authority, valid now, but only for another host name
    Expired,      // as Good, but its time ended yesterday
    NotYetValid,  // as Good, but its time starts tomorrow
    SelfSigned,   // for the same hosts as Good and valid now, but signed by its own key
};

// Makes an authority's key and certificate and one server certificate of every kind (EC P-256,
// fast enough for every test case to make its own), all written as PEM into a temporary folder
// of their own that the destructor removes. Throws std::runtime_error when OpenSSL fails.
class TestAuthority {
public:
    TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // The authority's certificate alone: what a client trusts through SSL_CERT_FILE, CAINFO
    // or REQUESTS_CA_BUNDLE.
    const std::string& CaFile() const { return caFile_; }
    // A folder holding that certificate under its subject hash ("1a2b3c4d.0", as c_rehash
    // names it): what a client trusts through SSL_CERT_DIR or CAPATH.
    const std::string& CaDirectory() const { return caDirectory_; }
    // The authority's private key, for a test that signs something of its own.
    const std::string& CaKeyFile() const { return caKeyFile_; }

    // The certificate and key files a TLS server presents.
    const TlsIdentity& Identity(Certificate kind) const { return identities_.at(kind); }

    // The host name that Certificate::WrongHost is made for (it does not resolve).
    static constexpr const char* kOtherHost = "elsewhere.invalid";

private:
    QTemporaryDir folder_;
    std::string caFile_;
    std::string caDirectory_;
    std::string caKeyFile_;
    std::map<Certificate, TlsIdentity> identities_;
};

}  // namespace testing
