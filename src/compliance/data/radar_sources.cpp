// RADAR_SOURCES: the trusted news sources of the radar, in the order their results are merged.
#include "compliance/radar.h"

namespace pellora {

// Each row gives an identifier, a label, an address and a list of market codes. The first four
// rows have "*" in place of a code; the others name exactly one market and end their identifier
// with its code in lower case. That suffix keeps authorities with the same name apart, as in
// datatilsynet_dk and datatilsynet_no, or cnpd_lu and cnpd_pt.
const std::vector<RadarSource>& RADAR_SOURCES() {
  // Moving a row changes the merge order, so place a new source deliberately. Several addresses
  // contain words that _HTML_ART_HINT also lists, such as "prensa", "novice", "hirek" and
  // "docweb"; when a source moves or one in another language is added, check that pattern too.
  static const std::vector<RadarSource> kTable = {
      {"edpb", "EDPB", "https://www.edpb.europa.eu/feed/news_en", {"*"}},
      {"noyb", "noyb.eu", "https://noyb.eu/en/rss.xml", {"*"}},
      {"dlapiper", "DLA Piper Privacy Matters", "https://privacymatters.dlapiper.com/feed/", {"*"}},
      {"edri", "European Digital Rights", "https://edri.org/feed/", {"*"}},
      {"ico_gb",
       "ICO (UK)",
       "https://ico.org.uk/about-the-ico/media-centre/news-and-blogs/",
       {"GB"}},
      {"cnil_fr", "CNIL (FR)", "https://www.cnil.fr/fr/rss.xml", {"FR"}},
      {"garante_it", "Garante (IT)", "https://www.garanteprivacy.it/home/docweb", {"IT"}},
      {"aepd_es",
       "AEPD (ES)",
       "https://www.aepd.es/es/prensa-y-comunicacion/notas-de-prensa",
       {"ES"}},
      {"datatilsynet_dk",
       "Datatilsynet (DK)",
       "https://www.datatilsynet.dk/presse-og-nyheder/nyhedsarkiv",
       {"DK"}},
      {"imy_se", "IMY (SE)", "https://www.imy.se/nyheter/", {"SE"}},
      {"datatilsynet_no", "Datatilsynet (NO)", "https://www.datatilsynet.no/aktuelt/", {"NO"}},
      {"tietosuoja_fi", "Tietosuoja (FI)", "https://tietosuoja.fi/ajankohtaista", {"FI"}},
      {"ap_nl", "AP (NL)", "https://autoriteitpersoonsgegevens.nl/rss", {"NL"}},
      {"gba_be",
       "GBA/APD (BE)",
       "https://www.gegevensbeschermingsautoriteit.be/burger/nieuws",
       {"BE"}},
      {"cnpd_lu", "CNPD (LU)", "https://cnpd.public.lu/en/actualites.html", {"LU"}},
      {"uodo_pl", "UODO (PL)", "https://uodo.gov.pl/pl/138", {"PL"}},
      {"uoou_cz", "UOOU (CZ)", "https://uoou.gov.cz/tiskove-zpravy", {"CZ"}},
      {"naih_hu", "NAIH (HU)", "https://naih.hu/hirek", {"HU"}},
      {"iprs_si", "IP-RS (SI)", "https://www.ip-rs.si/novice", {"SI"}},
      {"dsb_at", "DSB (AT)", "https://www.dsb.gv.at/aktuelles/aktuelles", {"AT"}},
      {"edoeb_ch", "EDOEB (CH)", "https://www.edoeb.admin.ch/de/aktuell/nsb", {"CH"}},
      {"dpc_ie", "DPC (IE)", "https://www.dataprotection.ie/en/news-media/latest-news", {"IE"}},
      {"cnpd_pt", "CNPD (PT)", "https://www.cnpd.pt/comunicacao-publica/noticias/", {"PT"}},
  };
  // The same table is returned on every call, so references to its rows stay valid while the
  // program runs.
  return kTable;
}

}  // namespace pellora
