#include "tls_server.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/socket.h>

#include <thread>

#include "credentials.h"
#include "fd_stream.h"
#include "plist_util.h"
#include "unique_fd.h"

namespace emulated_phone {
namespace {

X509Ptr readCert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

EvpPkeyPtr readKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    credentials_ = new Credentials;
    std::string error;
    ASSERT_TRUE(generateCredentials(true, credentials_, &error)) << error;
  }
  static void TearDownTestSuite() { delete credentials_; }
  static plist_t record() {
    static PlistPtr parsed = parsePlist(credentials_->pair_record);
    return parsed.get();
  }
 public:
  static Credentials* credentials_;
};
Credentials* TlsTest::credentials_ = nullptr;

TEST_F(TlsTest, PairRecordHoldsWhatClientsNeed) {
  for (const char* key : {"HostCertificate", "HostPrivateKey", "RootCertificate",
                          "RootPrivateKey", "DeviceCertificate", "EscrowBag"})
    EXPECT_TRUE(dataItem(record(), key)) << key;
  for (const char* key : {"HostID", "SystemBUID", "WiFiMACAddress"})
    EXPECT_TRUE(stringItem(record(), key)) << key;
  EXPECT_EQ(stringItem(record(), "SystemBUID"), credentials_->system_buid);
  EXPECT_EQ(stringItem(record(), "HostID")->size(), 36u);
  EXPECT_TRUE(dataItem(record(), "RootPrivateKey")->starts_with("-----BEGIN RSA PRIVATE KEY-----"));
  EXPECT_TRUE(credentials_->device_public_key_pem.starts_with("-----BEGIN RSA PUBLIC KEY-----"));

  X509Ptr root = readCert(*dataItem(record(), "RootCertificate"));
  X509Ptr device = readCert(*dataItem(record(), "DeviceCertificate"));
  X509Ptr host = readCert(*dataItem(record(), "HostCertificate"));
  ASSERT_TRUE(root && device && host);
  EVP_PKEY* root_key = X509_get0_pubkey(root.get());
  EXPECT_EQ(X509_verify(device.get(), root_key), 1);
  EXPECT_EQ(X509_verify(host.get(), root_key), 1);
  EXPECT_EQ(X509_check_private_key(root.get(),
                                   readKey(*dataItem(record(), "RootPrivateKey")).get()),
            1);
  // The phone's certificate carries the key it serves TLS with.
  EXPECT_EQ(X509_check_private_key(device.get(), credentials_->device_key.get()), 1);
}

TEST_F(TlsTest, UnpairedPhoneHasKeysButNoRecord) {
  Credentials c;
  std::string error;
  ASSERT_TRUE(generateCredentials(false, &c, &error)) << error;
  EXPECT_TRUE(c.pair_record.empty());
  EXPECT_TRUE(c.device_key && c.device_cert);
  EXPECT_NE(randomUuid(), randomUuid());
}

// A client as libimobiledevice makes it: the pair record's root certificate
// as client certificate, no check of the server, a chosen top TLS version.
void runSession(int max_version, const std::string& root_cert, const std::string& root_key) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UniqueFd client_fd(fds[0]), server_fd(fds[1]);
  std::string error;
  auto server =
      TlsServer::create(TlsTest::credentials_->device_key.get(),
                        TlsTest::credentials_->device_cert.get(), &error);
  ASSERT_TRUE(server) << error;

  std::string server_got, plain_after;
  std::thread server_thread([&] {
    std::string e;
    auto tls = server->accept(server_fd.get(), &e);
    if (!tls) return;
    char buf[4];
    if (tls->readFull(buf, 4)) server_got.assign(buf, 4);
    tls->writeAll({{"pong", 4}});
    tls->close();
    FdStream plain(server_fd.get());
    char after[5];
    if (plain.readFull(after, 5)) plain_after.assign(after, 5);
  });

  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_security_level(ctx.get(), 0);
  SSL_CTX_set_cipher_list(ctx.get(), "ALL:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), max_version);
  SSL_CTX_use_certificate(ctx.get(), readCert(root_cert).get());
  SSL_CTX_use_PrivateKey(ctx.get(), readKey(root_key).get());
  SslPtr ssl(SSL_new(ctx.get()));
  SSL_set_fd(ssl.get(), client_fd.get());
  ASSERT_EQ(SSL_connect(ssl.get()), 1) << lastOpenSslError();
  EXPECT_EQ(SSL_version(ssl.get()), max_version);
  SSL_write(ssl.get(), "ping", 4);
  char reply[4];
  ASSERT_EQ(SSL_read(ssl.get(), reply, 4), 4);
  EXPECT_EQ(std::string(reply, 4), "pong");
  if (SSL_shutdown(ssl.get()) == 0) SSL_shutdown(ssl.get());
  // Lockdown goes on in plain text on the same socket.
  ASSERT_EQ(::send(client_fd.get(), "plain", 5, MSG_NOSIGNAL), 5);
  server_thread.join();
  EXPECT_EQ(server_got, "ping");
  EXPECT_EQ(plain_after, "plain");
}

TEST_F(TlsTest, SessionOverTls10ThenPlainTextOnTheSameSocket) {
  runSession(TLS1_VERSION, *dataItem(record(), "RootCertificate"),
             *dataItem(record(), "RootPrivateKey"));
}

TEST_F(TlsTest, SessionOverTls13) {
  runSession(TLS1_3_VERSION, *dataItem(record(), "RootCertificate"),
             *dataItem(record(), "RootPrivateKey"));
}

TEST_F(TlsTest, HandshakeWithGarbageFailsWithoutHanging) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UniqueFd client_fd(fds[0]), server_fd(fds[1]);
  std::string error;
  auto server = TlsServer::create(credentials_->device_key.get(),
                                  credentials_->device_cert.get(), &error);
  ASSERT_TRUE(server);
  ASSERT_EQ(::send(client_fd.get(), "not a TLS hello at all\n", 23, MSG_NOSIGNAL), 23);
  ::shutdown(client_fd.get(), SHUT_WR);
  EXPECT_EQ(server->accept(server_fd.get(), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace emulated_phone
