// _MARKET_TITLE_HINTS: per market code, the lower-case fragments (spaces included) whose
// presence in an entry's title tags the entry with the market, in the catalogue's languages.
#include "compliance/radar.h"

namespace pellora {

// The rows cover the same codes as MARKETS_EN() but in a different order, so the two tables can be
// matched by code only, not by index. One title can hold fragments of several markets, for example
// "france" and "germany", and fragments may be names of countries, nationalities, authorities or
// laws. A market added to the catalogue needs a row here before titles can point to it.
const CodeTable<std::vector<std::string_view>>& _MARKET_TITLE_HINTS() {
  // The spaces inside the quotes are part of the fragment and keep short ones from matching within
  // longer words: " sic " is not found in "basic rules", while "sic" would be. Accented and plain
  // spellings are different bytes, hence both "mexico" and "méxico". Polish forms whose stem
  // changes are listed separately, since "niemcy" does not occur in "niemiec". Keep the comma
  // between fragments: two literals without one merge into a single fragment, so "france" "french"
  // would compile as "francefrench" and match neither word.
  static const CodeTable<std::vector<std::string_view>> kTable = {
      {"GB",
       {"united kingdom", "u.k.", " uk ", "britain", "british", "wielka brytania", "brytania",
        "ico"}},
      {"FR", {"france", "french", "francja", "francji", "cnil"}},
      {"EE", {"estonia", "estonian", "estonii", "eesti"}},
      {"LU", {"luxembourg", "luksemburg", "luxemburg"}},
      {"SI", {"slovenia", "slovenian", "slowenia", "slovenija"}},
      {"LV", {"latvia", "latvian", "lotwa", "latvija"}},
      {"HU", {"hungary", "hungarian", "wegry", "wegier", "magyar", "naih"}},
      {"HR", {"croatia", "croatian", "chorwacja", "hrvatska", "azop"}},
      {"IE", {"ireland", "irish", "irlandia", "eire", "dpc "}},
      {"SE", {"sweden", "swedish", "szwecja", "sverige", "imy"}},
      {"FI", {"finland", "finnish", "finlandia", "suomi"}},
      {"NO", {"norway", "norwegian", "norwegia", "norge"}},
      {"PT", {"portugal", "portuguese", "portugalia", "cnpd"}},
      {"SK", {"slovakia", "slovak", "slowacja", "slovensko"}},
      {"NL", {"netherlands", "dutch", "holandia", "holandii", "nederland"}},
      {"PL", {"poland", "polish", "polska", "polski", "uodo"}},
      {"DE", {"germany", "german", "niemcy", "niemiec", "deutschland", "uwg"}},
      {"AT", {"austria", "austrian", "osterreich", "austriacki"}},
      {"BE", {"belgium", "belgian", "belgia", "belgie", "belgique"}},
      {"ES", {"spain", "spanish", "hiszpania", "espana", "aepd", "lssi"}},
      {"IT", {"italy", "italian", "wlochy", "italia", "garante"}},
      {"DK", {"denmark", "danish", "dania", "danmark", "datatilsynet"}},
      {"CZ", {"czech", "czechy", "cesko", "uoou"}},
      {"CH", {"switzerland", "swiss", "szwajcaria", "schweiz", "suisse", "edoeb", "fadp", "ndsg"}},
      {"RO", {"romania", "romanian", "rumunia", "românia", "anspdcp"}},
      {"US",
       {"united states", " u.s.", " usa ", "american", "ftc", "can-spam", "california", "cpra"}},
      {"CN", {"china", "chinese", "chiny", "pipl", "beijing"}},
      {"JP", {"japan", "japanese", "japonia", "appi", "ppc japan"}},
      {"IN", {"india", "indian", "indie", "dpdp", " trai "}},
      {"CA", {" canada", "canadian", "kanada", "casl", " crtc", "quebec"}},
      {"BR", {"brazil", "brazilian", "brasil", "brazylia", "lgpd", " anpd"}},
      {"KR", {"south korea", "korean", "korea południowa", "pipc", "network act"}},
      {"AU", {"australia", "australian", "australii", " acma ", "spam act"}},
      {"MX", {"mexico", "mexican", "meksyk", "méxico", "profeco", "inai"}},
      {"TR", {"turkey", "türkiye", "turkish", "turcja", " kvkk", " iys "}},
      {"ID", {"indonesia", "indonesian", "indonezja", "uu pdp"}},
      {"SA", {"saudi", "arabia saudyjska", " ksa ", "sdaia"}},
      {"TW", {"taiwan", "taiwanese", "tajwan"}},
      {"AR", {"argentina", "argentine", "argentyna", "aaip"}},
      {"IL", {"israel", "israeli", "izrael", "ppa israel"}},
      {"SG", {"singapore", "singapur", " pdpc", "spam control"}},
      {"TH", {"thailand", "thai", "tajlandia", "pdpc thailand", " pdpa thailand"}},
      {"AE", {"united arab emirates", " uae ", "zea", "emirates", " tdra", " difc", " adgm"}},
      {"VN", {"vietnam", "vietnamese", "wietnam", "decree 91"}},
      {"PH", {"philippines", "filipiny", " npc philippines", "data privacy act"}},
      {"MY", {"malaysia", "malaysian", "malezja", " pdpd malaysia"}},
      {"CO", {"colombia", "colombian", "kolumbia", " sic "}},
      {"ZA", {"south africa", "rpa", "popia", "regulator south africa"}},
      {"EG", {"egypt", "egyptian", "egipt"}},
      {"PK", {"pakistan", "pakistani", " pta ", "peca"}},
      {"KZ", {"kazakhstan", "kazachstan"}},
      {"HK", {"hong kong", "hongkong", "pcpd", " pdpo"}},
      {"CL", {"chile", "chilean", "sernac"}},
  };
  // Built once on the first call and shared from then on. The inner vectors own their arrays of
  // views, but the characters belong to string literals, so views copied out of the table remain
  // usable for the whole run.
  return kTable;
}

}  // namespace pellora
