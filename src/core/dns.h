// Name look-ups behind a small interface: the system resolver in production, a resolver bound to
// one given server for tests and benchmarks, fakes in unit tests.
// Implementations are stateless per call and safe on any number of threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace pellora {

enum class DnsStatus {
  Found,   // the name has records of the asked kind (in `records`)
  NoName,  // the resolver says the name does not exist (NXDOMAIN)
  NoData,  // the name exists but has no records of the asked kind
  Failed,  // no definite answer: time-out, unreachable server, refusal, server failure, ...
};

struct DnsResult {
  DnsStatus status = DnsStatus::Failed;
  std::vector<std::string> records;  // addresses as text, or mail-exchanger host names
  std::string error;                 // readable reason when not Found (the resolver's own text)
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The IPv4 and IPv6 addresses of `name` (any family). Never throws.
  virtual DnsResult addresses(const std::string& name) const = 0;
  // The mail-exchanger (MX) host names of `name`. Never throws.
  virtual DnsResult mail_exchangers(const std::string& name) const = 0;
};

// The machine's own resolver with its own configuration (the servers the computer already asks).
// Names are looked up as absolute names, so a local search domain never turns a missing company
// domain into an existing one.
const Resolver& system_resolver();

#ifndef _WIN32
struct DnsServer {
  std::string ip = "127.0.0.1";  // IPv4 literal
  int port = 53;
  int timeout_s = 2;  // per attempt
  int attempts = 2;
};
// A resolver that asks only the given server, with the same answer handling as the system
// resolver (for harnesses that run their own server on loopback).
std::unique_ptr<Resolver> make_server_resolver(const DnsServer& server);
#endif

}  // namespace pellora
