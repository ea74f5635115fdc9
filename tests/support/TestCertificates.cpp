/*
 * Builds a throwaway certificate authority with OpenSSL and leaves it, with a set of server
 * certificates, as PEM files in a temporary folder. The constructor does all the work in order:
 * the root first, then its hashed link, then a fresh key and certificate for each kind, whose file
 * paths are kept for lookup by kind. MakeCertificate serves root and servers alike, driven by a
 * Subject and by whether an issuer is passed. Failed OpenSSL calls end in Fail, which throws,
 * while owning pointers free what was made so far.
 */
#include "support/TestCertificates.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace testing {
namespace {

// The freeing function is itself the template argument, so the deleter has no state and a
// default-made pointer already knows how to free its object.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* object) const {
        Free(object);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// In seconds, the unit of the offsets in Subject.
constexpr long kDay = 24 * 60 * 60;

// Takes the oldest entry of OpenSSL's error queue as the reason and drops the rest, which would
// otherwise be reported as the reason of a later failure.
[[noreturn]] void Fail(const std::string& what) {
    char reason[256] = {};
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error("test authority: " + what + ": " + reason);
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "EC key");
    return key;
}

// What one certificate says, apart from its key.
struct Subject {
    std::string commonName;
    // subjectAltName as OpenSSL's configuration spells it; empty for the authority.
    std::string altNames;
    // Chooses the extensions, not the signer: the self-signed server certificate has false here
    // and yet no issuer.
    bool authority;
    // Negative offsets lie in the past: -30 * kDay to -kDay is a span that ended a day ago.
    long validFrom;  // seconds from now
    long validTo;
};

// X509_add_ext stores a copy, so the extension made here is still freed on return. The -1 appends
// it after those already present.
void AddExtension(X509* cert, X509V3_CTX& context, int nid, const char* value) {
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    Check(extension && X509_add_ext(cert, extension.get(), -1) == 1, "certificate extension");
}

// Signed by `issuer` with `issuerKey`; by itself when `issuer` is null.
Cert MakeCertificate(const Subject& subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    Check(cert && X509_set_version(cert.get(), X509_VERSION_3) == 1, "certificate");

    // Random serials, so that no two certificates a client meets in one run share one.
    const Number serial(BN_new());
    // At most 63 bits keep the serial positive and within eight bytes. The conversion writes into
    // the certificate's own serial field, so nothing has to be set afterwards.
    Check(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr,
          "serial number");
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), subject.validFrom) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), subject.validTo) != nullptr,
          "validity");

    // This name belongs to the certificate and is edited in place.
    X509_NAME* name = X509_get_subject_name(cert.get());
    Check(
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Pagolin tests"), -1, -1,
                                   0) == 1 &&
            X509_NAME_add_entry_by_txt(
                name, "CN", MBSTRING_ASC,
                reinterpret_cast<const unsigned char*>(subject.commonName.c_str()), -1, -1, 0) == 1,
        "subject name");
    // Without an issuer the certificate's own subject is copied as the issuer name, so the subject
    // must be filled in before this point.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1 &&
              X509_set_pubkey(cert.get(), key) == 1,
          "issuer and key");

    // The context tells the extension code where to look: the signer for the authority key
    // identifier, the new certificate for the subject key identifier.
    X509V3_CTX context;
    X509V3_set_ctx(&context, signer, cert.get(), nullptr, nullptr, 0);
    if (subject.authority) {
        AddExtension(cert.get(), context, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), context, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), context, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), context, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), context, NID_subject_alt_name, subject.altNames.c_str());
    }
    // The hash is taken over the certificate's public key, so the key must have been set already.
    AddExtension(cert.get(), context, NID_subject_key_identifier, "hash");
    if (issuer != nullptr) {
        // Copies the signer's subject key identifier and fails if the signer has none; the root
        // got its own on its pass through this function.
        AddExtension(cert.get(), context, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers all the fields above. X509_sign returns the
    // signature's size, hence the test for more than 0 instead of 1.
    Check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signature");
    return cert;
}

Bio OpenForWriting(const std::string& path) {
    Bio file(BIO_new_file(path.c_str(), "w"));
    if (!file) Fail("cannot write " + path);
    return file;
}

void WriteCertificate(const std::string& path, X509* cert) {
    const Bio file = OpenForWriting(path);
    Check(PEM_write_bio_X509(file.get(), cert) == 1, "PEM certificate");
}

// With no cipher given the key is written unencrypted, so a server can load it without a
// passphrase.
void WriteKey(const std::string& path, EVP_PKEY* key) {
    const Bio file = OpenForWriting(path);
    Check(PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM key");
}

}  // namespace

TestAuthority::TestAuthority() {
    if (!folder_.isValid()) throw std::runtime_error("test authority: no temporary folder");
    const std::filesystem::path root = folder_.path().toStdString();

    const Key caKey = NewKey();
    // A null issuer and the root's own key make it self-signed.
    const Cert ca = MakeCertificate({"Pagolin test authority", "", true, -kDay, 30 * kDay},
                                    caKey.get(), nullptr, caKey.get());
    caFile_ = root / "ca.pem";
    caKeyFile_ = root / "ca-key.pem";
    WriteCertificate(caFile_, ca.get());
    WriteKey(caKeyFile_, caKey.get());

    // c_rehash's layout: a link named by the subject hash, with a suffix against collisions.
    const std::filesystem::path directory = root / "certs";
    std::filesystem::create_directory(directory);
    // Eight hex digits, ".0" and the closing null take 11 of the 16 bytes. The suffix can be fixed
    // at 0 because this folder holds a single certificate.
    char hashed[16];
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca.get()));
    std::filesystem::create_symlink(caFile_, directory / hashed);
    caDirectory_ = directory;

    // Servers listen on many loopback addresses at once, so one certificate names them all.
    std::string here = "DNS:localhost";
    for (int host = 1; host <= 254; ++host) {
        here += ",IP:127.0.0." + std::to_string(host);
    }
    const struct {
        Certificate kind;
        const char* name;
        Subject subject;
        bool selfSigned;
    } kinds[] = {
        {Certificate::Good, "good", {"127.0.0.1", here, false, -kDay, 30 * kDay}, false},
        {Certificate::WrongHost,
         "wrong-host",
         {kOtherHost, std::string("DNS:") + kOtherHost, false, -kDay, 30 * kDay},
         false},
        {Certificate::Expired, "expired", {"127.0.0.1", here, false, -30 * kDay, -kDay}, false},
        {Certificate::NotYetValid,
         "not-yet-valid",
         {"127.0.0.1", here, false, kDay, 30 * kDay},
         false},
        {Certificate::SelfSigned,
         "self-signed",
         {"127.0.0.1", here, false, -kDay, 30 * kDay},
         true},
    };
    for (const auto& [kind, name, subject, selfSigned] : kinds) {
        const Key key = NewKey();
        const Cert cert = selfSigned ? MakeCertificate(subject, key.get(), nullptr, key.get())
                                     : MakeCertificate(subject, key.get(), ca.get(), caKey.get());
        // The kind named "expired" gets expired.pem and expired-key.pem.
        TlsIdentity identity{.certificateFile = root / (std::string(name) + ".pem"),
                             .keyFile = root / (std::string(name) + "-key.pem")};
        WriteCertificate(identity.certificateFile, cert.get());
        WriteKey(identity.keyFile, key.get());
        // Identity() looks kinds up with at(), so a Certificate value without a row in the table
        // above would throw there.
        identities_.emplace(kind, std::move(identity));
    }
}

}  // namespace testing
