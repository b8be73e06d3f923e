// The system resolver on Windows: DnsQuery_UTF8 with the machine's own DNS configuration, so
// names go in and come back as the program's UTF-8 (the _A form would use the ANSI code page).
// Needs dnsapi.lib at link time.
#include "core/dns.h"
#include "core/windows_headers.h"

#ifdef _MSC_VER
#pragma comment(lib, "dnsapi.lib")
#endif

namespace pellora {

namespace {

DnsResult query(const std::string& name, WORD type) {
  DnsResult r;
  if (name.empty()) {
    r.error = "empty name";
    return r;
  }
  // Absolute name: no DNS suffix of the machine is appended to a missing company domain.
  std::string absolute = name.back() == '.' ? name : name + ".";
  PDNS_RECORDA records = nullptr;
  DNS_STATUS status =
      DnsQuery_UTF8(absolute.c_str(), type, DNS_QUERY_STANDARD, nullptr, &records, nullptr);
  // A failed query may still hand back records (the authority section of a negative answer).
  if (status != 0 && records) {
    DnsRecordListFree(records, DnsFreeRecordList);
    records = nullptr;
  }
  if (status == DNS_ERROR_RCODE_NAME_ERROR) {
    r.status = DnsStatus::NoName;
    r.error = "name not known (NXDOMAIN)";
    return r;
  }
  if (status == DNS_INFO_NO_RECORDS) {
    r.status = DnsStatus::NoData;
    r.error = "no data of the requested type";
    return r;
  }
  if (status != 0) {
    r.error = "name resolution failed (" + std::to_string(status) + ")";
    return r;
  }
  for (PDNS_RECORDA rec = records; rec; rec = rec->pNext) {
    if (rec->wType != type || rec->Flags.S.Section != DnsSectionAnswer) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (type == DNS_TYPE_A) {
      IN_ADDR a;
      a.S_un.S_addr = rec->Data.A.IpAddress;
      inet_ntop(AF_INET, &a, text, sizeof text);
      r.records.emplace_back(text);
    } else if (type == DNS_TYPE_AAAA) {
      inet_ntop(AF_INET6, &rec->Data.AAAA.Ip6Address, text, sizeof text);
      r.records.emplace_back(text);
    } else if (type == DNS_TYPE_MX && rec->Data.MX.pNameExchange) {
      r.records.emplace_back(rec->Data.MX.pNameExchange);
    }
  }
  DnsRecordListFree(records, DnsFreeRecordList);
  if (r.records.empty()) {
    r.status = DnsStatus::NoData;
    r.error = "no data of the requested type";
    return r;
  }
  r.status = DnsStatus::Found;
  return r;
}

class WindowsResolver : public Resolver {
 public:
  DnsResult addresses(const std::string& name) const override {
    DnsResult a = query(name, DNS_TYPE_A);
    if (a.status != DnsStatus::NoData) return a;
    return query(name, DNS_TYPE_AAAA);
  }
  DnsResult mail_exchangers(const std::string& name) const override {
    return query(name, DNS_TYPE_MX);
  }
};

}  // namespace

const Resolver& system_resolver() {
  static const WindowsResolver kSystem;
  return kSystem;
}

}  // namespace pellora
