// Resolvers on the C library's stub resolver (res_nquery), with a private resolver state per call
// so that look-ups from many threads never share anything.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>
#include <optional>

#include "core/dns.h"

namespace pellora {

namespace {

constexpr int kTypeA = 1;
constexpr int kTypeMx = 15;
constexpr int kTypeAaaa = 28;

// Reads a possibly compressed domain name at `pos`; advances `pos` past it in the record.
// nullopt for a malformed name (loops, out-of-range pointers).
std::optional<std::string> read_name(const unsigned char* msg, size_t len, size_t& pos) {
  std::string name;
  size_t at = pos;
  bool jumped = false;
  for (int hops = 0; hops < 128; ++hops) {
    if (at >= len) return std::nullopt;
    unsigned c = msg[at];
    if (c == 0) {
      if (!jumped) pos = at + 1;
      return name;
    }
    if ((c & 0xC0) == 0xC0) {
      if (at + 1 >= len) return std::nullopt;
      size_t target = ((c & 0x3F) << 8) | msg[at + 1];
      if (!jumped) pos = at + 2;
      jumped = true;
      at = target;
      continue;
    }
    if (c & 0xC0) return std::nullopt;
    if (at + 1 + c > len) return std::nullopt;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(msg + at + 1), c);
    at += 1 + c;
  }
  return std::nullopt;
}

unsigned u16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

// The records of type `type` in the answer section of a DNS reply, as text.
std::optional<std::vector<std::string>> answer_records(const unsigned char* msg, size_t len,
                                                       int type) {
  if (len < 12) return std::nullopt;
  unsigned qd = u16(msg + 4), an = u16(msg + 6);
  size_t pos = 12;
  for (unsigned i = 0; i < qd; ++i) {
    if (!read_name(msg, len, pos) || pos + 4 > len) return std::nullopt;
    pos += 4;
  }
  std::vector<std::string> out;
  for (unsigned i = 0; i < an; ++i) {
    if (!read_name(msg, len, pos) || pos + 10 > len) return std::nullopt;
    unsigned rtype = u16(msg + pos), rdlen = u16(msg + pos + 8);
    pos += 10;
    if (pos + rdlen > len) return std::nullopt;
    if (static_cast<int>(rtype) == type) {
      char text[INET6_ADDRSTRLEN] = {};
      if (type == kTypeA && rdlen == 4) {
        inet_ntop(AF_INET, msg + pos, text, sizeof text);
        out.emplace_back(text);
      } else if (type == kTypeAaaa && rdlen == 16) {
        inet_ntop(AF_INET6, msg + pos, text, sizeof text);
        out.emplace_back(text);
      } else if (type == kTypeMx && rdlen >= 3) {
        size_t at = pos + 2;
        auto host = read_name(msg, len, at);
        if (!host) return std::nullopt;
        out.push_back(*host);
      }
    }
    pos += rdlen;
  }
  return out;
}

std::string herror_text(int code) {
  switch (code) {
    case HOST_NOT_FOUND:
      return "name not known (NXDOMAIN)";
    case NO_DATA:
      return "no data of the requested type";
    case TRY_AGAIN:
      return "temporary failure in name resolution";
    case NO_RECOVERY:
      return "non-recoverable failure in name resolution";
    default:
      return "name resolution failed";
  }
}

class StubResolver : public Resolver {
 public:
  explicit StubResolver(std::optional<DnsServer> server) : server_(std::move(server)) {}

  DnsResult addresses(const std::string& name) const override {
    DnsResult a = query(name, kTypeA);
    // A name without IPv4 addresses may still have IPv6 ones; any other outcome is final.
    if (a.status != DnsStatus::NoData) return a;
    return query(name, kTypeAaaa);
  }

  DnsResult mail_exchangers(const std::string& name) const override { return query(name, kTypeMx); }

 private:
  DnsResult query(const std::string& name, int type) const {
    DnsResult r;
    if (name.empty()) {
      r.error = "empty name";
      return r;
    }
    struct __res_state st;
    std::memset(&st, 0, sizeof st);
    if (res_ninit(&st) != 0) {
      r.error = "resolver configuration could not be read";
      return r;
    }
    if (server_) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(server_->port));
      if (inet_pton(AF_INET, server_->ip.c_str(), &a.sin_addr) != 1) {
        res_nclose(&st);
        r.error = "invalid server address";
        return r;
      }
      st.nsaddr_list[0] = a;
      st.nscount = 1;
      st.retrans = server_->timeout_s;
      st.retry = server_->attempts;
    }
    // A trailing dot makes the name absolute: res_nquery adds no search domain anyway, but the
    // dot also keeps a name that happens to be a configured local alias from matching it.
    std::string absolute = name.back() == '.' ? name : name + ".";
    std::vector<unsigned char> buf(65535);
    int n = res_nquery(&st, absolute.c_str(), 1 /* IN */, type, buf.data(),
                       static_cast<int>(buf.size()));
    int herr = st.res_h_errno;
    res_nclose(&st);
    if (n < 0) {
      r.status = herr == HOST_NOT_FOUND ? DnsStatus::NoName
                 : herr == NO_DATA      ? DnsStatus::NoData
                                        : DnsStatus::Failed;
      r.error = herror_text(herr);
      return r;
    }
    auto records = answer_records(buf.data(), std::min<size_t>(n, buf.size()), type);
    if (!records) {
      r.error = "malformed DNS reply";
      return r;
    }
    if (records->empty()) {
      // Only aliases in the answer, or records of another type: the name has no such data.
      r.status = DnsStatus::NoData;
      r.error = herror_text(NO_DATA);
      return r;
    }
    r.status = DnsStatus::Found;
    r.records = std::move(*records);
    return r;
  }

  std::optional<DnsServer> server_;
};

}  // namespace

const Resolver& system_resolver() {
  static const StubResolver kSystem{std::nullopt};
  return kSystem;
}

std::unique_ptr<Resolver> make_server_resolver(const DnsServer& server) {
  return std::make_unique<StubResolver>(server);
}

}  // namespace pellora
