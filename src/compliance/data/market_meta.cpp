// MARKET_META: effective date of each market's governing law and the link to its source page.
#include "compliance/markets.h"

namespace pellora {

const CodeTable<MarketMeta>& MARKET_META() {
  static const CodeTable<MarketMeta> kTable = [] {
    // Year, or year and month, in which the governing law took effect.
    static constexpr std::pair<std::string_view, std::string_view> kEffective[] = {
        {"GB", "2003"},    {"FR", "2004"}, {"IE", "2011"}, {"EE", "2005"}, {"FI", "2015"},
        {"NO", "2009"},    {"PT", "2004"}, {"SK", "2022"}, {"BE", "2014"}, {"NL", "2004"},
        {"PL", "2024-11"}, {"DE", "2009"}, {"AT", "2021"}, {"CH", "2007"}, {"ES", "2002"},
        {"IT", "2004"},    {"DK", "2017"}, {"CZ", "2004"}, {"LU", "2005"}, {"SE", "2008"},
        {"HU", "2008"},    {"SI", "2022"}, {"HR", "2022"}, {"LV", "2004"}, {"RO", "2004"},
        {"US", "2003"},    {"CN", "2021"}, {"JP", "2008"}, {"IN", "2023"}, {"CA", "2014"},
        {"BR", "2020"},    {"KR", "2014"}, {"AU", "2003"}, {"MX", "2025"}, {"TR", "2015"},
        {"ID", "2022"},    {"SA", "2023"}, {"TW", "2012"}, {"AR", "2000"}, {"IL", "2008"},
        {"SG", "2007"},    {"TH", "2022"}, {"AE", "2021"}, {"VN", "2020"}, {"PH", "2012"},
        {"MY", "2010"},    {"CO", "2012"}, {"ZA", "2021"}, {"EG", "2020"}, {"PK", "2016"},
        {"KZ", "2013"},    {"HK", "2013"}, {"CL", "2004"},
    };
    CodeTable<MarketMeta> t;
    for (const auto& [code, effective] : kEffective)
      t.push_back({code, MarketMeta{std::string(effective), market_source_link(code)}});
    return t;
  }();
  return kTable;
}

}  // namespace pellora
