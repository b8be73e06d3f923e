// MARKETS: the market catalogue, one record per country in catalogue order (Polish name,
// recipients' language, status, role-only flag, Polish rule, legal citation).
#include "compliance/markets.h"

namespace pellora {

// Builds the per-country rule catalogue on the first call and hands out the same read-only table
// on later calls. Each entry pairs a two-letter country code with one record whose six values are
// matched by position, so swapping two neighbouring strings would still compile yet put text in
// the wrong field. The order of the literal is the catalogue order and is not alphabetical: GB, FR
// and IE come first, CL last. MARKET_META lists the same codes in the same order, and neither
// function checks the other, so adding or removing a country means editing both tables.
const CodeTable<Market>& MARKETS() {
  // Status and the role-only flag are set by hand and must be kept consistent. Here "go" rows
  // carry false and "stop" rows carry true, but "caution" rows go either way: EE is true while IE
  // is false, so the flag can't be derived from the status. Status can also be stricter than the
  // law quoted beside it: HR is "stop" although its text puts legal persons outside art. 50.
  // Adjacent string pieces join into one value, so each piece needs its trailing space, and a lost
  // comma between rule and citation would merge the two.
  static const CodeTable<Market> kTable = {
      {"GB",
       {"Wielka Brytania", "en", "go", false,
        "Opt-out. Firmy (sp. z o.o., LLP) poza wymogiem zgody wg PECR; jednoosobowa "
        "dzialalnosc traktowana jak osoba fizyczna.",
        "PECR 2003, reg. 22"}},
      {"FR",
       {"Francja", "fr", "go", false,
        "Opt-out do adresow sluzbowych, gdy oferta dotyczy zawodu odbiorcy, a przy zbieraniu "
        "adresu poinformowano go o tym i dano sprzeciw (CNIL). Osoby prywatne: opt-in.",
        "CPCE, art. L34-5"}},
      {"IE",
       {"Irlandia", "en", "caution", false,
        "Opt-out do adresow firmowych (takze imiennych na domenie firmy), o ile tresc dotyczy "
        "dzialalnosci odbiorcy. Osoba fizyczna / dzialalnosc jednoosobowa: opt-in.",
        "SI 336/2011, reg. 13"}},
      {"EE",
       {"Estonia", "en", "caution", true,
        "Osoby prawne: opt-out z wypisem w kazdej wiadomosci. Osoby fizyczne, takze adresy "
        "imienne poza sprawami firmy: opt-in.",
        "Electronic Communications Act, § 103¹"}},
      {"FI",
       {"Finlandia", "en", "caution", true,
        "Osoby prawne: opt-out, dopoki nie odmowia (§ 202). Osoby fizyczne, w tym jednoosobowe "
        "firmy: opt-in (§ 200); adres imienny tylko w sprawach pracy adresata.",
        "Act on El. Communications Services 917/2014, §§ 200, 202"}},
      {"NO",
       {"Norwegia", "en", "caution", true,
        "Osoby fizyczne, takze imienne adresy pracownikow: opt-in (§ 15). Do firm na adresy "
        "ogolne (post@firma.no) wolno pisac bez zgody.",
        "Marketing Control Act (2009), § 15"}},
      {"PT",
       {"Portugalia", "pt", "caution", true,
        "Osoby prawne: opt-out, chyba ze wpisaly sie na krajowa liste sprzeciwu (DGC). Osoby "
        "fizyczne, takze jednoosobowe firmy: opt-in.",
        "Lei 41/2004, art. 13"}},
      {"SK",
       {"Slowacja", "en", "stop", true,
        "Opt-in wobec abonentow i uzytkownikow, takze osob prawnych (§ 116); zgode trzeba umiec "
        "wykazac. Wyjatek: wlasni klienci, najwyzej rok od sprzedazy.",
        "Act 452/2021 Coll., § 116"}},
      {"BE",
       {"Belgia", "nl", "caution", true,
        "Opt-in, ale do osob prawnych wolno bez zgody na adresy bezosobowe (info@, sales@). "
        "Adresy imienne i osoby fizyczne: zgoda.",
        "Code de droit economique, art. XII.13"}},
      {"NL",
       {"Holandia", "nl", "stop", true,
        "Opt-in, od 2009 takze do firm. Waskie wyjatki: adres podany przez firme wlasnie do "
        "takich ofert oraz wlasni klienci.",
        "Telecommunicatiewet, art. 11.7"}},
      {"PL",
       {"Polska", "pl", "stop", true, "Opt-in. Brak wyjatku B2B i brak soft opt-in.",
        "Prawo komunikacji elektronicznej, art. 398"}},
      {"DE",
       {"Niemcy", "de", "stop", true,
        "Opt-in, takze B2B: reklama e-mailem tylko za uprzednia wyrazna zgoda. Jedyny "
        "wyjatek: wlasni klienci (§ 7 ust. 3 UWG).",
        "UWG, § 7(2)"}},
      {"AT",
       {"Austria", "de", "stop", true,
        "Opt-in wobec wszystkich odbiorcow, takze firm (§ 174 TKG 2021). Wyjatek tylko dla "
        "wlasnych klientow; trzeba sprawdzac liste ECG.",
        "TKG 2021, § 174"}},
      {"CH",
       {"Szwajcaria", "de", "stop", true,
        "Opt-in dla masowej reklamy e-mailem, takze do firm; wyjatek dla wlasnych klientow. "
        "Wymagane dane nadawcy i bezplatny wypis.",
        "UWG, art. 3 ust. 1 lit. o"}},
      {"ES",
       {"Hiszpania", "es", "stop", true,
        "Opt-in, takze B2B: e-mail handlowy tylko, gdy odbiorca go zamowil lub wyraznie sie "
        "zgodzil. Wyjatek: wlasni klienci.",
        "LSSI 34/2002, art. 21"}},
      {"IT",
       {"Wlochy", "it", "stop", true,
        "Opt-in, takze do firm i adresow ogolnych znalezionych w sieci. Wyjatek: soft opt-in "
        "dla wlasnych klientow (art. 130 ust. 4).",
        "Codice Privacy, art. 130"}},
      {"DK",
       {"Dania", "en", "stop", true,
        "Opt-in wobec wszystkich, takze firm (§ 10). Wyjatek: wlasni klienci przy podobnych "
        "produktach, z latwym wypisem.",
        "Markedsforingsloven, § 10"}},
      {"CZ",
       {"Czechy", "en", "stop", true,
        "Opt-in dla wszystkich odbiorcow, takze osob prawnych (§ 7). Wyjatek: wlasni klienci "
        "przy podobnych produktach.",
        "zakon 480/2004 Sb., § 7"}},
      {"LU",
       {"Luksemburg", "fr", "stop", true,
        "Opt-in, takze do osob prawnych (art. 11 ustawy z 30.05.2005). Wyjatek: wlasni "
        "klienci przy podobnych produktach.",
        "Loi du 30 mai 2005"}},
      {"SE",
       {"Szwecja", "sv", "stop", true,
        "Opt-in do osob fizycznych, w tym jednoosobowych firm (§ 19); adres imienny "
        "pracownika ostroznie tak samo. Do osob prawnych zawsze wypis.",
        "Marknadsforingslagen 2008:486, § 19"}},
      {"HU",
       {"Wegry", "en", "stop", true,
        "Opt-in: reklama e-mailem do osoby fizycznej, takze przedsiebiorcy indywidualnego i "
        "adresu imiennego, tylko za wyrazna zgoda. Rejestr zgod.",
        "2008. evi XLVIII. tv., § 6"}},
      {"SI",
       {"Slowenia", "en", "stop", true,
        "Opt-in (art. 226 ZEKom-2): e-mail do marketingu bezposredniego tylko za uprzednia zgoda "
        "odbiorcy. Wyjatek: wlasni klienci. Nadzor nad e-mailami: AKOS.",
        "ZEKom-2 (Ur. l. 130/22), art. 226"}},
      {"HR",
       {"Chorwacja", "en", "stop", true,
        "Opt-in do osob fizycznych (art. 50); osoby prawne sa poza art. 50, ale adres imienny to "
        "dane osobowe (RODO). Program traktuje rynek ostroznie jak opt-in.",
        "Zakon o el. komunikacijama (NN 76/2022), art. 50"}},
      {"LV",
       {"Lotwa", "en", "stop", true,
        "Opt-in: informacje handlowe e-mailem tylko za uprzednia, swobodna i jednoznaczna "
        "zgoda odbiorcy, takze firmy. Wyjatek: wlasni klienci.",
        "Informacijas sabiedribas pakalpojumu likums, § 9"}},
      {"RO",
       {"Rumunia", "en", "stop", true,
        "Opt-in: komunikaty handlowe e-mailem tylko za uprzednia wyrazna zgoda abonenta, "
        "takze osoby prawnej. Wyjatek: wlasni klienci.",
        "Legea 506/2004 + RODO"}},
      {"US",
       {"USA", "en", "go", false,
        "Opt-out (CAN-SPAM): wolno pisac bez zgody, takze na adresy imienne, z prawdziwym "
        "nadawca, adresem pocztowym i dzialajacym wypisem.",
        "CAN-SPAM Act 2003"}},
      {"CN",
       {"Chiny", "en", "stop", true,
        "Opt-in: e-mail reklamowy tylko za wyrazna zgoda odbiorcy, z oznaczeniem reklamy w "
        "temacie. PIPL wymaga zgody takze na uzycie danych osoby.",
        "PIPL 2021 + przepisy MIIT o e-mailu"}},
      {"JP",
       {"Japonia", "en", "stop", true,
        "Opt-in (od 2008): reklama e-mailem tylko za uprzednia zgoda. Waski wyjatek: adres "
        "opublikowany do celow biznesowych bez zastrzezenia odmowy.",
        "Ustawa antyspamowa (2008) + ASCT"}},
      {"IN",
       {"Indie", "en", "caution", true,
        "Brak przepisow antyspamowych dla e-maili. DPDP Act 2023 (wdrazany do 2027) wymaga "
        "zgody na dane osobowe: adresy imienne ostroznie.",
        "DPDP Act 2023 (wdrazany etapami)"}},
      {"CA",
       {"Kanada", "en", "stop", true,
        "Opt-in (CASL): komercyjna wiadomosc tylko za zgoda wyrazna lub dorozumiana (relacja "
        "handlowa, adres opublikowany bez zastrzezenia).",
        "CASL 2014"}},
      {"BR",
       {"Brazylia", "en", "caution", false,
        "Brak ustawy antyspamowej. LGPD pozwala na marketing B2B na podstawie uzasadnionego "
        "interesu, z przejrzystoscia i latwym sprzeciwem.",
        "LGPD 2020"}},
      {"KR",
       {"Korea Poludniowa", "en", "stop", true,
        "Opt-in (art. 50 Network Act): reklama e-mailem tylko za uprzednia wyrazna zgoda, z "
        "oznaczeniem w temacie. Wyjatek: klienci z 6 miesiecy.",
        "Network Act"}},
      {"AU",
       {"Australia", "en", "caution", true,
        "Zgoda wyrazna lub dorozumiana (Spam Act). Adres opublikowany przez firme bez "
        "zastrzezenia wolno uzyc, gdy oferta dotyczy jej dzialalnosci.",
        "Spam Act 2003"}},
      {"MX",
       {"Meksyk", "en", "stop", true,
        "Brak ustawy antyspamowej; traktuj ostroznie jak opt-in. Ustawa o danych (2025) "
        "wymaga informacji o prywatnosci i zgody; konsumenci maja REPEP.",
        "Federalna ustawa o ochronie danych (2025)"}},
      {"TR",
       {"Turcja", "en", "caution", true,
        "Do przedsiebiorcow (tacir, esnaf) wolno bez zgody, dopoki nie odmowia; konsumenci: "
        "zgoda zapisana w IYS. Nadawca rejestruje sie w IYS.",
        "Ustawa 6563/2015 + IYS"}},
      {"ID",
       {"Indonezja", "en", "stop", true,
        "Brak ustawy antyspamowej; traktuj ostroznie jak opt-in. UU PDP 27/2022 wymaga "
        "podstawy prawnej dla adresow imiennych, najpewniej zgody.",
        "PDP Law 2022"}},
      {"SA",
       {"Arabia Saudyjska", "en", "stop", true,
        "Opt-in: PDPL (art. 25) pozwala uzyc danych osobowych do reklamy tylko za uprzednia "
        "zgoda odbiorcy i z mozliwoscia wypisu.",
        "PDPL 2023"}},
      {"TW",
       {"Tajwan", "en", "caution", false,
        "Opt-out: brak ustawy antyspamowej; przy marketingu trzeba dac bezplatny sposob "
        "odmowy i od razu przestac po sprzeciwie (PDPA art. 20).",
        "Personal Data Protection Act"}},
      {"AR",
       {"Argentyna", "en", "caution", false,
        "Opt-out: dane ze zrodel publicznych lub od odbiorcy wolno uzyc do reklamy (art. 27); "
        "kazdy e-mail informuje o prawie do wypisu.",
        "Ley 25.326 (art. 27)"}},
      {"IL",
       {"Izrael", "en", "stop", true,
        "Opt-in (art. 30A): reklama e-mailem tylko za uprzednia wyrazna zgoda. Do firmy wolno "
        "wyslac jedna prosbe o zgode; temat z oznaczeniem reklamy.",
        "Communications Law, popr. 40 (2008)"}},
      {"SG",
       {"Singapur", "en", "stop", true,
        "Traktuj ostroznie jak opt-in. Spam Control Act: przy wysylce masowej '<ADV>' w "
        "temacie i wypis w 10 dni; PDPA: zgoda na marketing do osob prywatnych.",
        "Spam Control Act 2007 + PDPA"}},
      {"TH",
       {"Tajlandia", "en", "stop", true,
        "Traktuj ostroznie jak opt-in: PDPA wymaga w praktyce zgody na marketing bezposredni "
        "do osob; ustawa o przestepstwach komputerowych - latwego wypisu.",
        "PDPA (obowiazuje od 2022)"}},
      {"AE",
       {"ZEA", "en", "stop", true,
        "Traktuj ostroznie jak opt-in: PDPL 45/2021 opiera przetwarzanie na zgodzie i daje "
        "prawo sprzeciwu; strefy DIFC i ADGM maja wlasne prawo.",
        "Federal Decree-Law 45/2021 (PDPL)"}},
      {"VN",
       {"Wietnam", "en", "stop", true,
        "Opt-in: e-mail reklamowy tylko za uprzednia zgoda odbiorcy, z oznaczeniem QC w "
        "temacie i wypisem (Dekret 91/2020); dane osobowe za zgoda.",
        "Dekret 91/2020 + PDPD 2023"}},
      {"PH",
       {"Filipiny", "en", "stop", true,
        "Traktuj ostroznie jak opt-in: brak ustawy antyspamowej; Data Privacy Act wymaga "
        "podstawy i informacji; przy marketingu do osob bezpieczna podstawa jest zgoda.",
        "Data Privacy Act 2012"}},
      {"MY",
       {"Malezja", "en", "caution", false,
        "Brak ustawy antyspamowej; PDPA 2010 wymaga informacji o przetwarzaniu i zgody (s. 6(1)) - "
        "inne podstawy nie pasuja do marketingu; na zadanie trzeba przestac (s. 43).",
        "PDPA 2010"}},
      {"CO",
       {"Kolumbia", "en", "stop", true,
        "Opt-in: Ley 1581/2012 wymaga uprzedniej, wyraznej i poinformowanej zgody na dane "
        "osobowe; Ley 2300/2023 ogranicza kontakt z konsumentami.",
        "Ley 1581/2012 + Ley 2300/2023"}},
      {"ZA",
       {"RPA", "en", "stop", true,
        "Opt-in (POPIA § 69): marketing elektroniczny tylko za zgoda lub do wlasnych "
        "klientow; dotyczy tez osob prawnych. O zgode mozna prosic raz.",
        "POPIA § 69 (od 2021)"}},
      {"EG",
       {"Egipt", "en", "stop", true,
        "Opt-in: ustawa 151/2020 pozwala na marketing elektroniczny tylko za zgoda odbiorcy, "
        "z tozsamoscia nadawcy i prostym wypisem.",
        "Data Protection Law 151/2020"}},
      {"PK",
       {"Pakistan", "en", "caution", false,
        "Niejasny model: PECA 2016 (art. 25) karze wiadomosci niezamowione bez zgody w celu "
        "nieuczciwej korzysci i wymaga wypisu przy marketingu.",
        "PECA 2016 + przepisy PTA"}},
      {"KZ",
       {"Kazachstan", "en", "stop", true,
        "Opt-in: reklama przez sieci telekomunikacyjne, w tym e-mail, tylko za uprzednia "
        "zgoda odbiorcy; dane osobowe tez tylko za zgoda.",
        "Ustawa o danych osobowych + Ustawa o reklamie"}},
      {"HK",
       {"Hongkong", "en", "stop", true,
        "Traktuj ostroznie jak opt-in. UEMO: kazdy e-mail z nadawca i wypisem, takze do firm; "
        "zgoda z cz. 6A PDPO nie dotyczy poczty B2B do pracownika w roli sluzbowej.",
        "PDPO (poprawki o marketingu, 2013)"}},
      {"CL",
       {"Chile", "en", "caution", false,
        "Opt-out: kazdy e-mail handlowy wskazuje temat, nadawce i adres do wypisu, a zadanie "
        "wypisu trzeba uszanowac (art. 28B ustawy 19.496).",
        "Ley 19.496 art. 28B + Ley 19.628"}},
  };
  // Returns a reference, so a call after the first costs no rebuild and copies nothing; a caller
  // that stores the result by value makes its own copy. The local static is initialised once even
  // when several threads make the first call together, and if building it throws, the next call
  // tries again. References to the table stay valid until static objects are destroyed at exit. A
  // static object whose constructor calls this function may still read the table in its
  // destructor, because the table finished construction first and is therefore destroyed later.
  return kTable;
}

}  // namespace pellora
