// The download tests' HTTPS server: OpenSSL on plain blocking sockets, one thread per connection,
// one request per connection. Certificates are made at start-up with throwaway EC keys.
// Windows tests reach it through a native fixture program (https-remote.cpp).
#ifndef _WIN32
#include "support/https-server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testing_support {
namespace {

struct keyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct certFree {
  void operator()(X509* c) const { X509_free(c); }
};
using keyPtr = std::unique_ptr<EVP_PKEY, keyFree>;
using certPtr = std::unique_ptr<X509, certFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test HTTPS server: ") + what);
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Whether both numbers of the certificate's ECDSA signature have the curve's full 32 bytes.
// About one signature in 128 has a shorter one, and Wine's crypt32 finds such a signature
// invalid, so the Windows tests, which meet this server through Wine, would fail now and then.
bool fullLengthSignature(const X509* cert) {
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, cert);
  const unsigned char* der = sig->data;
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, sig->length);
  check(parsed != nullptr, "signature");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(parsed, &r, &s);
  const bool full = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
  ECDSA_SIG_free(parsed);
  return full;
}

// A certificate for `key` with common name `cn`, signed by `issuer` (itself when null).
certPtr makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
                 const char* altNames) {
  certPtr cert(X509_new());
  X509* c = cert.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* signer = issuer ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  addExt(c, signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    addExt(c, signer, NID_authority_key_identifier, "keyid:always");
    addExt(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(c, signer, NID_key_usage, "critical,digitalSignature");
    addExt(c, signer, NID_ext_key_usage, "serverAuth");
    addExt(c, signer, NID_subject_alt_name, altNames);
  } else {
    addExt(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Each signing draws a new random nonce, so a few tries give a full-length signature.
  do {
    check(X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
  } while (!fullLengthSignature(c));
  return cert;
}

keyPtr makeKey() {
  keyPtr k(EVP_EC_gen("P-256"));
  check(k != nullptr, "key");
  return k;
}

void writePem(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "CA file");
  PEM_write_X509(f, cert);
  std::fclose(f);
}

bool sendAll(SSL* ssl, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const int n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

struct httpsServer::impl {
  SSL_CTX* ctx = nullptr;
  ~impl() { SSL_CTX_free(ctx); }
};

httpsServer::httpsServer(cert shown) : impl_(std::make_unique<impl>()) {
  // A client that hangs up mid-answer must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);

  keyPtr caKey = makeKey();
  certPtr ca = makeCert(caKey.get(), "zelvorine test authority", nullptr, nullptr, 1, nullptr);
  keyPtr otherKey = makeKey();
  certPtr other =
      makeCert(otherKey.get(), "zelvorine other authority", nullptr, nullptr, 2, nullptr);
  keyPtr serverKey = makeKey();
  const bool loopback = shown == cert::forLoopback;
  // Wine's WinHTTP compares an address only with the DNS names of a certificate, never with its
  // IP addresses, so the address stands there too (OpenSSL, for an address, reads only the latter).
  certPtr leaf =
      makeCert(serverKey.get(), loopback ? "127.0.0.1" : "other.invalid", ca.get(), caKey.get(), 3,
               loopback ? "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1" : "DNS:other.invalid");
  caFile_ = dir_ / "ca.pem";
  otherCaFile_ = dir_ / "other-ca.pem";
  writePem(caFile_, ca.get());
  writePem(otherCaFile_, other.get());

  impl_->ctx = SSL_CTX_new(TLS_server_method());
  check(impl_->ctx != nullptr, "context");
  check(SSL_CTX_use_certificate(impl_->ctx, leaf.get()) == 1, "certificate");
  check(SSL_CTX_use_PrivateKey(impl_->ctx, serverKey.get()) == 1, "private key");
  // The whole chain goes out, as public servers send theirs: a client that checks against its
  // own authorities (WinHTTP with a test authority) needs the chain to reach one.
  check(SSL_CTX_add1_chain_cert(impl_->ctx, ca.get()) == 1, "chain");

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listenFd_ >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  check(::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  check(::listen(listenFd_, 16) == 0, "listen");
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);

  acceptor_ = std::thread([this] {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
      }
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

httpsServer::~httpsServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    released_ = true;
  }
  cv_.notify_all();
  acceptor_.join();
  for (std::thread& t : connections_) t.join();
  ::close(listenFd_);
}

void httpsServer::route(const std::string& path, httpsReply reply) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(reply);
}

std::string httpsServer::redirectChain(const std::string& prefix, int hops,
                                       const httpsReply& last) {
  route(prefix + "/0", last);
  for (int i = 1; i <= hops; ++i) {
    httpsReply hop;
    hop.status = 302;
    hop.body = "moved";
    hop.headers = {{"Location", prefix + "/" + std::to_string(i - 1)}};
    route(prefix + "/" + std::to_string(i), hop);
  }
  return prefix + "/" + std::to_string(hops);
}

std::string httpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int httpsServer::hits(const std::string& path) {
  std::lock_guard lock(mu_);
  return hits_[path];
}

void httpsServer::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

bool httpsServer::holding() {
  std::lock_guard lock(mu_);
  return held_ > 0;
}

void httpsServer::answerWith(std::function<httpsReply(const std::string& path)> lookup) {
  std::lock_guard lock(mu_);
  lookup_ = std::move(lookup);
}

httpsReply httpsServer::replyFor(const std::string& path) {
  std::unique_lock lock(mu_);
  ++hits_[path];
  if (lookup_) {
    const auto lookup = lookup_;
    lock.unlock();
    return lookup(path);
  }
  auto it = routes_.find(path);
  if (it != routes_.end()) return it->second;
  httpsReply missing;
  missing.status = 404;
  missing.body = "not found";
  return missing;
}

void httpsServer::serve(int fd) {
  // A client that connects and says nothing must not keep the server from shutting down.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(impl_->ctx);
  SSL_set_fd(ssl, fd);
  bool clean = false;
  if (SSL_accept(ssl) == 1) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = head.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) {
      const httpsReply r = replyFor(head.substr(sp1 + 1, sp2 - sp1 - 1));
      std::string out =
          "HTTP/1.1 " + std::to_string(r.status) + " " + reasonPhrase(r.status) + "\r\n";
      for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
      if (r.status != 204)
        out +=
            "Content-Length: " + std::to_string(r.contentLength.value_or(r.body.size())) + "\r\n";
      out += "Connection: close\r\n\r\n";
      const std::string body = r.status == 204 ? "" : r.body;
      std::size_t first = body.size();
      if (r.hold) first = body.size() / 2;
      bool ok = sendAll(ssl, out + body.substr(0, first));
      if (ok && r.hold) {
        std::unique_lock lock(mu_);
        ++held_;
        cv_.wait(lock, [this] { return released_; });
        --held_;
      }
      if (ok) ok = sendAll(ssl, body.substr(first));
      // An announced length beyond the body means: break off without a proper TLS close.
      clean = ok && (!r.contentLength || *r.contentLength <= body.size());
    }
  }
  if (clean) SSL_shutdown(ssl);
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace testing_support

#endif  // _WIN32
