// MARKET_DETAIL: the longer guidance of every market (act and article, what it allows and
// forbids for business e-mail, exceptions, enforcing authority, fines), Polish and English.
#include "compliance/markets.h"

namespace pellora {

// Hands out one table of guidance texts, built on the first call and kept until the program ends.
// A row holds a two-letter market code, then the Polish text, then the English one; the two say
// the same thing, so a change in the law has to be written into both. These are plain texts and
// not templates: many contain bare percent signs, as in "4% of turnover", which a printf-style
// formatter would take for places to fill.
const CodeTable<MarketDetail>& MARKET_DETAIL() {
  // A long text is written as adjacent string literals that the compiler joins without adding
  // anything, so a piece that breaks between words must end with a space or the words run
  // together. Between the Polish and the English text there has to be a comma; without it the two
  // would merge into one. The rows are not in alphabetical order, so look for the code before
  // adding one. The rows for SE, HU, HR, SG and HK also state that the program treats the market
  // as opt-in, so they must change together with that treatment.
  static const CodeTable<MarketDetail> kTable = {
      {"GB",
       {"PECR 2003 (reg. 22) wdraza dyrektywe e-privacy. Ograniczenia zgody dotycza wylacznie "
        "'individual subscribers' - osoby prawne (sp. z o.o., LLP) sa poza nimi, wiec do "
        "firmy wolno pisac bez zgody, byle podac nadawce i dzialajacy wypis. Adres imienny to "
        "nadal dane osobowe wg UK GDPR - potrzebna podstawa (uzasadniony interes) i "
        "respektowanie sprzeciwu. Jednoosobowa dzialalnosc / spolki osobowe: jak osoba "
        "fizyczna (opt-in). Egzekwuje ICO; od 2025 kary do 17,5 mln GBP.",
        "PECR 2003 (reg. 22) implements the e-Privacy Directive. The consent restriction "
        "applies only to 'individual subscribers' - corporate bodies (Ltd, LLP) are outside "
        "it, so you may email a company without consent as long as you identify the sender "
        "and offer a working unsubscribe. A named address is still personal data under UK "
        "GDPR - you need a lawful basis (legitimate interest) and must honour objections. "
        "Sole traders / partnerships: treated as individuals (opt-in). Enforced by the ICO; "
        "since 2025 fines up to GBP 17.5m."}},
      {"FR",
       {"Art. L34-5 CPCE (od LCEN 2004) wymaga uprzedniej zgody na prospekcje e-mailem do osob "
        "fizycznych. CNIL dopuszcza wobec profesjonalistow na adres sluzbowy opt-out: tresc "
        "dotyczy wykonywanego zawodu, a odbiorca przy zbieraniu adresu zostal poinformowany i mogl "
        "sie sprzeciwic (albo dostaje informacje z art. 14 RODO przy pierwszym kontakcie); kazda "
        "wiadomosc ma prosty wypis. Adresy ogolne osob prawnych (contact@) sa poza wymogiem zgody. "
        "Egzekwuja CNIL (kary w milionach EUR) i DGCCRF (do 375 tys. EUR dla osoby prawnej).",
        "Art. L34-5 of the CPCE (LCEN 2004) requires prior consent for e-mail prospecting of "
        "individuals. The CNIL allows opt-out for professionals at their work address: the content "
        "relates to their profession, and they were informed and able to object when the address "
        "was collected (or get the GDPR art. 14 notice at first contact); every message has a "
        "simple unsubscribe. Generic addresses of legal persons (contact@) are outside the consent "
        "rule. Enforced by the CNIL (fines in millions of EUR) and the DGCCRF (up to EUR 375k)."}},
      {"IE",
       {"Reg. 13 SI 336/2011 (dyrektywa e-privacy). Do adresow, ktore w rozsadnej ocenie "
        "sluza celom handlowym - w tym imiennych na domenie firmy - wolno pisac w modelu "
        "opt-out, o ile tresc dotyczy wylacznie dzialalnosci odbiorcy i jest dzialajacy "
        "wypis. Osoby fizyczne i dzialalnosc jednoosobowa: opt-in. Egzekwuje DPC; kary do 250 "
        "tys. EUR z wyroku plus RODO.",
        "Reg. 13 of SI 336/2011 (the e-Privacy Directive). Addresses that reasonably appear "
        "to serve commercial purposes - including named ones on the company domain - may be "
        "emailed on an opt-out basis, provided the content relates solely to the recipient's "
        "business and there is a working unsubscribe. Individuals and sole traders: opt-in. "
        "Enforced by the DPC; fines up to EUR 250k on conviction, plus GDPR."}},
      {"EE",
       {"§ 103¹ ustawy o lacznosci elektronicznej: do osoby fizycznej tylko za uprzednia "
        "zgoda; dane kontaktowe osoby prawnej wolno uzyc, jesli kazda wiadomosc daje "
        "bezplatny, prosty wypis. Adres imienny na domenie firmy AKI uznaje za firmowy tylko "
        "wtedy, gdy oferta dotyczy dzialalnosci firmy, a adresat o niej decyduje. Soft opt-in "
        "dla klientow. Zgode musi wykazac nadawca. Egzekwuje Inspektorat Ochrony Danych "
        "(AKI), ktory prowadzi publiczna liste spamerow; kary w postepowaniu wykroczeniowym.",
        "Section 103¹ of the Electronic Communications Act: individuals only with prior "
        "consent; a legal person's contact details may be used if every message offers a "
        "free, simple unsubscribe. The AKI treats a named address on the company domain as "
        "the company's only when the offer concerns the company's business and the addressee "
        "decides on it. Soft opt-in for customers. The sender must prove consent. Enforced by "
        "the Data Protection Inspectorate (AKI), which keeps a public list of spammers; "
        "misdemeanour fines."}},
      {"FI",
       {"Ustawa o uslugach komunikacji elektronicznej 917/2014: marketing e-mailem do osoby "
        "fizycznej wymaga uprzedniej zgody (§ 200; soft opt-in dla klientow). Do osoby prawnej "
        "wolno pisac, dopoki wyraznie nie odmowila (§ 202); kazda wiadomosc wskazuje nadawce i "
        "daje prosty, bezplatny wypis. Adres imienny pracownika tylko, gdy oferta dotyczy jego "
        "zadan - bezpieczniej adresy funkcyjne. Nadzoruja Rzecznik Ochrony Danych "
        "(Tietosuojavaltuutettu) i Rzecznik Konsumentow; przy danych osobowych kary RODO do 20 mln "
        "EUR lub 4% obrotu.",
        "Act on Electronic Communications Services 917/2014: e-mail marketing to an individual "
        "needs prior consent (section 200; soft opt-in for customers). A legal person may be "
        "emailed until it has expressly refused (section 202); every message names the sender and "
        "offers a simple, free unsubscribe. A named employee address only when the offer concerns "
        "their duties - role addresses are safer. Supervised by the Data Protection Ombudsman and "
        "the Consumer Ombudsman; for personal data GDPR fines up to EUR 20m or 4% of turnover."}},
      {"NO",
       {"§ 15 ustawy o kontroli marketingu (2009) zakazuje marketingu e-mailem do osob fizycznych "
        "bez uprzedniej zgody; wyjatek dla klientow przy podobnych produktach, z bezplatnym "
        "wypisem. Wiadomosci do firm na adresy ogolne (post@firma.no) sa poza zakazem, ale adres "
        "imienny pracownika (ola.nordmann@firma.no) wymaga zgody lub relacji klienta. Kazda "
        "wiadomosc wskazuje nadawce i daje wypis. Egzekwuje Forbrukertilsynet: nakazy, przymusowe "
        "grzywny i kary pieniezne (overtredelsesgebyr); przy danych osobowych Datatilsynet wg "
        "RODO.",
        "Section 15 of the Marketing Control Act (2009) bans e-mail marketing to individuals "
        "without prior consent, except for customers offered similar products, with a free "
        "unsubscribe. Mail to companies at generic addresses (post@firma.no) is outside the ban, "
        "but a named employee address (ola.nordmann@firma.no) needs consent or a customer "
        "relationship. Always name the sender and offer an unsubscribe. Enforced by "
        "Forbrukertilsynet with orders, coercive and infringement fines; personal data by "
        "Datatilsynet (GDPR)."}},
      {"PT",
       {"Ustawa 41/2004 (art. 13-A i 13-B): komunikaty marketingowe e-mailem do osob "
        "fizycznych tylko za uprzednia zgoda (soft opt-in dla klientow). Do osob prawnych "
        "wolno bez zgody, chyba ze firma wpisala sie na krajowa liste sprzeciwu prowadzona "
        "przez DGC - trzeba ja sprawdzac przed wysylka. Kazda wiadomosc wskazuje nadawce i "
        "daje wypis. Adres imienny to dane osobowe (RODO). Nadzoruja CNPD (osoby fizyczne) i "
        "ANACOM (osoby prawne); kary do 5 mln EUR.",
        "Law 41/2004 (art. 13-A and 13-B): marketing e-mail to individuals only with prior "
        "consent (soft opt-in for customers). Legal persons may be emailed without consent "
        "unless the company is on the national objection list kept by the DGC - check it "
        "before sending. Every message names the sender and offers an unsubscribe. A named "
        "address is personal data (GDPR). Supervised by the CNPD (individuals) and ANACOM "
        "(legal persons); fines up to EUR 5m."}},
      {"SK",
       {"§ 116 ustawy 452/2021 o lacznosci elektronicznej: marketing bezposredni e-mailem tylko za "
        "uprzednia, dajaca sie wykazac zgoda abonenta lub uzytkownika - takze osoby prawnej; dowod "
        "zgody przechowuje sie 4 lata od jej cofniecia, a prosba o zgode e-mailem tez jest "
        "zakazana. Od 12.11.2025 wyjatek dla wlasnych klientow (podobne produkty, wypis w kazdej "
        "wiadomosci) obowiazuje tylko przez rok od sprzedazy. Egzekwuje urzad regulacji lacznosci "
        "(RU): kary od 200 EUR do 5% obrotu; przy danych osobowych UOOU wg RODO.",
        "Section 116 of the Electronic Communications Act 452/2021: direct marketing by e-mail "
        "only with the prior, demonstrable consent of the subscriber or user - legal persons "
        "included; proof is kept for 4 years after withdrawal, and asking for consent by e-mail is "
        "forbidden too. Since 12 Nov 2025 the own-customer exception (similar products, an "
        "unsubscribe in every message) lasts only one year after the sale. Enforced by the "
        "regulator (RU): fines from EUR 200 up to 5% of turnover; personal data by the UOOU "
        "(GDPR)."}},
      {"BE",
       {"Art. XII.13 Kodeksu prawa gospodarczego wymaga uprzedniej zgody na reklame e-mailem. "
        "Dekret krolewski z 4.04.2003 zwalnia z niej wysylki do osob prawnych na bezosobowe "
        "adresy (info@, sales@) oraz soft opt-in dla klientow; zawsze z nadawca i wypisem. "
        "Adresy imienne pracownikow (jan.peeters@) wymagaja zgody. Egzekwuja FOD Economie "
        "(Inspekcja Gospodarcza) i GBA/APD; grzywny karne wg ksiegi XV kodeksu, a przy danych "
        "osobowych kary RODO.",
        "Art. XII.13 of the Code of Economic Law requires prior consent for e-mail "
        "advertising. The Royal Decree of 4 April 2003 exempts mail to legal persons at "
        "impersonal addresses (info@, sales@) and the soft opt-in for customers; always with "
        "sender details and an unsubscribe. Named employee addresses (jan.peeters@) need "
        "consent. Enforced by the FPS Economy (Economic Inspection) and the GBA/APD; criminal "
        "fines under Book XV of the Code, and GDPR fines for personal data."}},
      {"NL",
       {"Art. 11.7 Telecommunicatiewet: niezamowiona wiadomosc handlowa e-mailem tylko za "
        "uprzednia zgoda; od 1.10.2009 takze do osob prawnych. Waskie wyjatki: soft opt-in "
        "dla klientow (podobne produkty) i adres, ktory firma sama podala wlasnie do "
        "otrzymywania takich ofert. Kazda wiadomosc wskazuje tozsamosc nadawcy i daje "
        "dzialajacy wypis. Egzekwuje ACM - kary do 900 tys. EUR lub 10% obrotu; przy danych "
        "osobowych takze AP (RODO).",
        "Art. 11.7 of the Telecommunicatiewet: unsolicited commercial e-mail only with prior "
        "consent; since 1 Oct 2009 also to legal persons. Narrow exceptions: the soft opt-in "
        "for customers (similar products) and an address the company itself published for "
        "receiving such offers. Every message states the sender's identity and a working "
        "unsubscribe. Enforced by the ACM - fines up to EUR 900k or 10% of turnover; for "
        "personal data also the AP (GDPR)."}},
      {"PL",
       {"Art. 398 Prawa komunikacji elektronicznej (obowiazuje od 10.11.2024, zastapil art. "
        "172 Prawa telekomunikacyjnego i art. 10 uśude). Zakazane jest uzywanie "
        "telekomunikacyjnych urzadzen koncowych i automatycznych systemow wywolujacych do "
        "przesylania niezamowionej informacji handlowej, w tym marketingu bezposredniego, bez "
        "uprzedniej zgody. Zgoda per kanal, dobrowolna, odwolywalna. Brak wyjatku B2B i brak "
        "soft opt-in - dotyczy tez firm i osob prawnych. Egzekwuje UKE/UODO.",
        "Art. 398 of the Electronic Communications Law (in force since 10 Nov 2024; it "
        "replaced art. 172 of the Telecommunications Law and art. 10 of the e-services act). "
        "It is prohibited to use telecommunications terminal equipment and automated calling "
        "systems to send unsolicited commercial information, including direct marketing, "
        "without prior consent. Consent is per channel, freely given and revocable. There is "
        "no B2B carve-out and no soft opt-in - it covers companies and legal persons too. "
        "Enforced by UKE/UODO."}},
      {"DE",
       {"§ 7 ust. 2 UWG: reklama e-mailem bez uprzedniej wyraznej zgody adresata jest "
        "niedopuszczalnym nekaniem - takze wobec firm; BGH uznaje juz jeden niezamowiony "
        "e-mail B2B za naruszenie prowadzonej dzialalnosci. Prosba o zgode e-mailem tez jest "
        "reklama. Wyjatek § 7 ust. 3: adres z wlasnej sprzedazy, podobne produkty, pouczenie "
        "o sprzeciwie. Egzekucja glownie cywilna: wezwania (Abmahnung) i zakazy sadowe od "
        "konkurentow i zrzeszen; przy danych osobowych kary RODO.",
        "Section 7(2) UWG: e-mail advertising without the addressee's prior express consent "
        "is unacceptable harassment - towards companies too; the Federal Court of Justice "
        "treats even one unsolicited B2B e-mail as an interference with the business. A "
        "consent request by e-mail is itself advertising. Exception in 7(3): an address from "
        "your own sale, similar products, notice of the right to object. Enforcement is "
        "mainly civil: cease-and-desist letters and injunctions from competitors and "
        "associations; GDPR fines for personal data."}},
      {"AT",
       {"§ 174 TKG 2021: e-mail w celu marketingu bezposredniego wymaga uprzedniej zgody "
        "odbiorcy - bez wzgledu na to, czy jest konsumentem, czy przedsiebiorca. Wyjatek: "
        "dane klienta z wlasnej sprzedazy, podobne produkty, wypis przy zbieraniu i w kazdej "
        "wiadomosci, brak wpisu na liscie ECG prowadzonej przez RTR. Nadawca musi byc "
        "rozpoznawalny. Kary administracyjne nakladaja urzedy telekomunikacyjne "
        "(Fernmeldebueros) - do kilkudziesieciu tys. EUR; przy danych osobowych DSB wg RODO.",
        "Section 174 TKG 2021: e-mail for direct marketing needs the recipient's prior "
        "consent - whether consumer or business. Exception: customer details from your own "
        "sale, similar products, an unsubscribe at collection and in every message, and no "
        "entry on the ECG list kept by the RTR. The sender must be identifiable. "
        "Administrative fines are imposed by the telecommunications offices (Fernmeldebueros) "
        "- up to tens of thousands of EUR; for personal data the DSB under GDPR."}},
      {"CH",
       {"Art. 3 ust. 1 lit. o UWG: masowa reklama telekomunikacyjna bez uprzedniej zgody "
        "odbiorcy jest nieuczciwa; trzeba podac prawidlowego nadawce i latwy, bezplatny "
        "wypis. Wyjatek: klienci, ktorych adres uzyskano przy sprzedazy, przy podobnych "
        "produktach i pouczeniu o sprzeciwie. Dotyczy takze B2B. Sciganie karne na wniosek "
        "(art. 23 UWG: do 3 lat pozbawienia wolnosci lub kara pieniezna), SECO moze skladac "
        "skargi; dane osobowe - nowa ustawa nFADP i FDPIC.",
        "Art. 3(1)(o) UWG: mass telecommunication advertising without the recipient's prior "
        "consent is unfair; correct sender details and an easy, free unsubscribe are "
        "required. Exception: customers whose address was obtained in a sale, for similar "
        "products, with notice of the right to object. B2B is covered too. Prosecuted on "
        "complaint (art. 23 UWG: up to 3 years' imprisonment or a monetary penalty), SECO may "
        "file complaints; personal data under the revised FADP and the FDPIC."}},
      {"ES",
       {"Art. 21 LSSI 34/2002 zakazuje wysylania e-mailem komunikatow handlowych, o ktore "
        "odbiorca nie prosil lub na ktore wyraznie sie nie zgodzil - dotyczy takze firm i "
        "adresow ogolnych. Wyjatek art. 21 ust. 2: wczesniejsza umowa, podobne produkty, "
        "wypis w kazdej wiadomosci. Wiadomosc musi byc oznaczona jako reklama ('publicidad') "
        "i wskazywac nadawce (art. 20). Egzekwuje AEPD: kary do 30 tys. EUR (lekkie) i od 30 "
        "001 do 150 000 EUR (ciezkie, np. wysylka masowa).",
        "Art. 21 of LSSI 34/2002 prohibits sending commercial communications by e-mail that "
        "the recipient did not request or expressly authorise - this covers companies and "
        "generic addresses too. Exception in art. 21(2): a prior contract, similar products, "
        "an unsubscribe in every message. The message must be marked as advertising "
        "('publicidad') and identify the sender (art. 20). Enforced by the AEPD: fines up to "
        "EUR 30k (minor) and EUR 30,001 to 150,000 (serious, e.g. mass mailing)."}},
      {"IT",
       {"Art. 130 Codice Privacy: komunikaty marketingowe e-mailem wymagaja uprzedniej zgody "
        "abonenta ('contraente'), w praktyce Garante takze osoby prawnej. Adres opublikowany "
        "w internecie lub rejestrze nie oznacza zgody. Wyjatek art. 130 ust. 4: e-mail "
        "klienta z wlasnej sprzedazy, podobne produkty, informacja o sprzeciwie w kazdej "
        "wiadomosci. Egzekwuje Garante per la protezione dei dati personali; kary do 20 mln "
        "EUR lub 4% obrotu (RODO, art. 166 Codice), czeste sa decyzje na miliony EUR.",
        "Art. 130 of the Codice Privacy: marketing e-mail needs the prior consent of the "
        "subscriber ('contraente'), in the Garante's practice legal persons included. An "
        "address published online or in a register is not consent. Exception in art. 130(4): "
        "a customer's e-mail from your own sale, similar products, notice of the right to "
        "object in every message. Enforced by the Garante per la protezione dei dati "
        "personali; fines up to EUR 20m or 4% of turnover (GDPR, art. 166 Codice), decisions "
        "of millions of EUR are common."}},
      {"DK",
       {"§ 10 ustawy o praktykach marketingowych (Markedsforingsloven) zakazuje kierowania "
        "ofert e-mailem do kogokolwiek - osoby fizycznej lub firmy - bez jego uprzedniej "
        "prosby; prosba o zgode wyslana e-mailem tez narusza przepis. Wyjatek: adres klienta "
        "z wlasnej sprzedazy, podobne produkty, bezplatny wypis przy zbieraniu i w kazdej "
        "wiadomosci. Egzekwuje Rzecznik Konsumentow (Forbrugerombudsmanden); grzywny orzeka "
        "sad, rosna z liczba wyslanych wiadomosci.",
        "Section 10 of the Marketing Practices Act (Markedsforingsloven) prohibits sending "
        "offers by e-mail to anyone - individual or company - without their prior request; a "
        "consent request sent by e-mail breaches it too. Exception: a customer's address from "
        "your own sale, similar products, a free unsubscribe at collection and in every "
        "message. Enforced by the Consumer Ombudsman (Forbrugerombudsmanden); fines are set "
        "by the courts and grow with the number of messages sent."}},
      {"CZ",
       {"§ 7 ustawy 480/2004 Sb. o niektorych uslugach spoleczenstwa informacyjnego: "
        "informacje handlowe e-mailem wolno wysylac tylko za uprzednia zgoda adresata, takze "
        "firmy; wyjatek dla e-maili klientow z wlasnej sprzedazy przy podobnych produktach, z "
        "wypisem w kazdej wiadomosci. Wiadomosc musi byc oznaczona jako handlowa, wskazywac "
        "nadawce i adres do wypisu. Egzekwuje UOOU (Urzad Ochrony Danych Osobowych); kary do "
        "10 mln CZK lub 3% obrotu netto.",
        "Section 7 of Act 480/2004 Coll. on certain information society services: commercial "
        "communications by e-mail may be sent only with the addressee's prior consent, "
        "companies included; customers' e-mails from your own sale may be used for similar "
        "products, with an unsubscribe in every message. The message must be marked as "
        "commercial and name the sender and an unsubscribe address. Enforced by the UOOU "
        "(Office for Personal Data Protection); fines up to CZK 10m or 3% of net turnover."}},
      {"LU",
       {"Art. 11 ustawy z 30 maja 2005 o ochronie prywatnosci w lacznosci elektronicznej: "
        "komunikaty marketingowe e-mailem tylko za uprzednia zgoda abonenta - osoby fizycznej "
        "lub prawnej. Wyjatek: adres klienta z wlasnej sprzedazy, podobne produkty, bezplatny "
        "wypis przy zbieraniu i w kazdej wiadomosci. Nie wolno ukrywac nadawcy. Nadzoruje "
        "CNPD; naruszenie jest przestepstwem - grzywna od 251 do 125 000 EUR lub areszt od 8 "
        "dni do roku.",
        "Art. 11 of the law of 30 May 2005 on privacy in electronic communications: marketing "
        "e-mail only with the subscriber's prior consent - natural or legal person. "
        "Exception: a customer's address from your own sale, similar products, a free "
        "unsubscribe at collection and in every message. The sender must not be concealed. "
        "Supervised by the CNPD; a breach is a criminal offence - a fine of EUR 251 to "
        "125,000 or imprisonment from 8 days to one year."}},
      {"SE",
       {"§ 19 ustawy o marketingu 2008:486: e-mail marketingowy do osoby fizycznej - takze "
        "prowadzacej jednoosobowa firme - tylko za uprzednia zgoda; wyjatek soft opt-in dla "
        "klientow. Osoby prawne nie potrzebuja zgody, ale kazdy e-mail musi miec wazny adres do "
        "wypisu. Program traktuje rynek jak opt-in, bo z adresu nie widac, czy to osoba prawna, "
        "czy jednoosobowa firma, a adres imienny to dane osobowe (RODO). Egzekwuje Rzecznik "
        "Konsumentow (KO) - zakazy pod rygorem grzywny; przy danych osobowych IMY.",
        "Section 19 of the Marketing Act 2008:486: marketing e-mail to an individual - sole "
        "traders included - only with prior consent; soft opt-in for customers. Legal persons need "
        "no consent, but every e-mail must carry a valid address for opting out. The program "
        "treats the market as opt-in because an address does not show whether it belongs to a "
        "legal person or a sole trader, and a named address is personal data (GDPR). Enforced by "
        "the Consumer Ombudsman (KO) - injunctions backed by fines; personal data by the IMY."}},
      {"HU",
       {"§ 6 ustawy XLVIII z 2008 r. o reklamie: reklame w kontakcie bezposrednim, w tym e-mailem, "
        "wolno kierowac do osoby fizycznej tylko za jej uprzednia, wyrazna zgoda; reklamodawca "
        "prowadzi rejestr zgod. Prosba o zgode e-mailem tez jest reklama. Osob prawnych § 6 wprost "
        "nie obejmuje, ale program traktuje rynek jak opt-in, bo z adresu nie widac, czy pisze do "
        "przedsiebiorcy indywidualnego lub na adres imienny. Egzekwuja organ ochrony konsumentow "
        "(kary zalezne od obrotu) i NAIH - przy danych osobowych kary RODO.",
        "Section 6 of Act XLVIII of 2008 on advertising: direct advertising, e-mail included, may "
        "reach an individual only with their prior, express consent; the advertiser keeps a "
        "register of consents. A consent request by e-mail is itself advertising. Section 6 does "
        "not expressly cover legal persons, but the program treats the market as opt-in because an "
        "address does not show whether it reaches a sole trader or a named person. Enforced by the "
        "consumer authority (fines tied to turnover) and the NAIH (GDPR)."}},
      {"SI",
       {"Art. 226 ZEKom-2 (Ur. l. RS 130/22), jak wczesniej art. 158 ZEKom-1: e-mail w celu "
        "marketingu bezposredniego tylko za uprzednia zgoda odbiorcy; wyjatek: adres klienta z "
        "wlasnej sprzedazy, podobne produkty i latwy, bezplatny wypis w kazdej wiadomosci. Nie "
        "wolno ukrywac nadawcy. Nad e-mailami nadzor sprawuje agencja AKOS, nad danymi osobowymi "
        "Informacijski pooblascenec (RODO). Naruszenia to wykroczenia z grzywnami wg ZEKom-2, "
        "wyzszymi dla osob prawnych.",
        "Art. 226 of ZEKom-2 (Official Gazette 130/22), like art. 158 of ZEKom-1 before it: e-mail "
        "for direct marketing only with the recipient's prior consent; exception: a customer's "
        "address from your own sale, similar products and an easy, free unsubscribe in every "
        "message. The sender must not be concealed. E-mail is supervised by the agency AKOS, "
        "personal data by the Information Commissioner (GDPR). Breaches are minor offences with "
        "fines under ZEKom-2, higher for legal persons."}},
      {"HR",
       {"Art. 50 ustawy o lacznosci elektronicznej (NN 76/2022) wymaga uprzedniej zgody na e-mail "
        "w celu marketingu bezposredniego, ale nie dotyczy osob prawnych; wyjatek dla klientow "
        "przy podobnych produktach, wypis w kazdej wiadomosci. Adres imienny pracownika to dane "
        "osobowe (RODO), a jednoosobowa firma to osoba fizyczna. Program traktuje rynek jak "
        "opt-in, bo z adresu nie widac, czy pisze do osoby prawnej. Nadzoruje HAKOM, przy danych "
        "osobowych AZOP - kary RODO do 20 mln EUR lub 4% obrotu.",
        "Art. 50 of the Electronic Communications Act (NN 76/2022) requires prior consent for "
        "direct-marketing e-mail, but it does not apply to legal persons; customers may be emailed "
        "about similar products, with an unsubscribe in every message. A named employee address is "
        "personal data (GDPR), and a sole trader is an individual. The program treats the market "
        "as opt-in because an address does not show whether it reaches a legal person. Supervised "
        "by HAKOM, personal data by AZOP - GDPR fines up to EUR 20m or 4% of turnover."}},
      {"LV",
       {"§ 9 ustawy o uslugach spoleczenstwa informacyjnego: komunikaty handlowe e-mailem "
        "wolno wysylac tylko odbiorcy, ktory wczesniej dal swobodna i jednoznaczna zgode; "
        "ustawa nie rozroznia osob fizycznych i prawnych. Wyjatek: klient, od ktorego "
        "uzyskano adres przy sprzedazy, podobne produkty, latwy wypis. Wiadomosc musi byc "
        "rozpoznawalna jako handlowa i wskazywac nadawce. Egzekwuje Centrum Ochrony Praw "
        "Konsumenta (PTAC) - kary administracyjne; przy danych osobowych Panstwowa Inspekcja "
        "Danych (DVI) wg RODO.",
        "Section 9 of the Law on Information Society Services: commercial communications by "
        "e-mail may go only to a recipient who consented freely and unambiguously beforehand; "
        "the law does not distinguish individuals from legal persons. Exception: a customer's "
        "address from a sale, similar products, an easy unsubscribe. The message must be "
        "recognisable as commercial and name the sender. Enforced by the Consumer Rights "
        "Protection Centre (PTAC) with administrative fines; personal data by the Data State "
        "Inspectorate (GDPR)."}},
      {"RO",
       {"Art. 12 ustawy 506/2004: przesylanie e-mailem komunikatow marketingu bezposredniego "
        "wymaga uprzedniej, wyraznej zgody abonenta lub uzytkownika - takze firmy. Wyjatek: "
        "adres klienta z wlasnej sprzedazy, podobne produkty, bezplatny wypis przy kazdej "
        "wiadomosci. Nie wolno ukrywac nadawcy. Adres imienny podlega tez RODO. Egzekwuje "
        "ANSPDCP: grzywny do 100 000 RON, a przy obrocie ponad 5 mln RON do 2% obrotu.",
        "Art. 12 of Law 506/2004: sending direct-marketing communications by e-mail needs the "
        "prior, express consent of the subscriber or user - companies included. Exception: a "
        "customer's address from your own sale, similar products, a free unsubscribe in every "
        "message. The sender must not be concealed. A named address is also subject to the "
        "GDPR. Enforced by the ANSPDCP: fines up to RON 100,000, or up to 2% of turnover for "
        "companies with a turnover above RON 5m."}},
      {"US",
       {"CAN-SPAM Act 2003 (15 U.S.C. 7701 i nast.) dopuszcza niezamowiony e-mail handlowy, "
        "takze B2B: naglowki i temat nie moga wprowadzac w blad, wiadomosc musi byc oznaczona "
        "jako reklama, podawac fizyczny adres pocztowy nadawcy i dzialajacy wypis, "
        "realizowany w 10 dni roboczych. Adresy zebrane automatem lub zgadywane to naruszenie "
        "kwalifikowane. Egzekwuje FTC (takze stanowi prokuratorzy i dostawcy poczty); kary "
        "cywilne do ok. 53 tys. USD za kazdy e-mail.",
        "The CAN-SPAM Act 2003 (15 U.S.C. 7701 ff.) allows unsolicited commercial e-mail, B2B "
        "included: headers and subject must not mislead, the message must be identified as an "
        "advertisement and give the sender's physical postal address and a working "
        "unsubscribe, honoured within 10 business days. Harvested or guessed addresses make "
        "it an aggravated violation. Enforced by the FTC (also state attorneys general and "
        "mail providers); civil penalties up to about USD 53k per e-mail."}},
      {"CN",
       {"Przepisy MIIT o uslugach poczty elektronicznej (2006) zakazuja wysylania e-maili "
        "reklamowych bez wyraznej zgody odbiorcy; temat musi zaczynac sie od oznaczenia "
        "reklamy (chinskie slowo 'reklama' lub AD), a odbiorca musi miec sposob odmowy. PIPL "
        "2021 wymaga zgody na przetwarzanie danych osobowych, w tym adresu imiennego - nie "
        "zna podstawy uzasadnionego interesu. Egzekwuja MIIT i CAC; kary PIPL do 50 mln CNY "
        "lub 5% rocznego obrotu.",
        "The MIIT rules on e-mail services (2006) prohibit sending advertising e-mail without "
        "the recipient's express consent; the subject must start with an advertising label "
        "(the Chinese word for advertisement or AD), and the recipient must have a way to "
        "refuse. PIPL 2021 requires consent to process personal data, named addresses "
        "included - it has no legitimate-interest basis. Enforced by the MIIT and the CAC; "
        "PIPL fines up to CNY 50m or 5% of annual turnover."}},
      {"JP",
       {"Ustawa o przesylaniu okreslonych e-maili (opt-in od 2008): e-mail reklamowy tylko do "
        "osob, ktore wyrazily zgode, podaly nadawcy adres (np. wizytowka), sa z nim w relacji "
        "handlowej albo opublikowaly adres do celow biznesowych bez zastrzezenia odmowy. "
        "Trzeba podac nadawce, adres i wypis oraz przechowywac dowody zgody. ASCT dodaje "
        "opt-in dla reklam sprzedazy wysylkowej. Egzekwuja MIC i Agencja ds. Konsumentow; za "
        "lamanie nakazow kary do 30 mln JPY dla firm.",
        "The Act on Regulation of Transmission of Specified Electronic Mail (opt-in since "
        "2008): advertising e-mail only to those who consented, gave the sender their address "
        "(e.g. a business card), have a business relationship with them, or published the "
        "address for business purposes without a refusal notice. Sender, address and "
        "unsubscribe are required; proof of consent must be kept. The ASCT adds opt-in for "
        "mail-order ads. Enforced by the MIC and the Consumer Affairs Agency; breaching "
        "orders costs companies up to JPY 30m."}},
      {"IN",
       {"Indie nie maja przepisow antyspamowych dla e-maili (przepisy TRAI dotycza SMS i "
        "polaczen). DPDP Act 2023 z regulami z listopada 2025 wchodzi etapami, glowne "
        "obowiazki od 2027: dane osobowe, w tym adres imienny, przetwarza sie na podstawie "
        "zgody z jasna informacja i latwym cofnieciem; uzasadnionego interesu nie ma. Adres "
        "ogolny firmy nie jest danymi osobowymi. Egzekwuje Data Protection Board of India; "
        "kary do 250 crore INR (2,5 mld INR) za naruszenie.",
        "India has no anti-spam rules for e-mail (the TRAI rules cover SMS and calls). The "
        "DPDP Act 2023, with its rules of November 2025, applies in stages, the main duties "
        "from 2027: personal data, named addresses included, is processed on consent with "
        "clear notice and easy withdrawal; there is no legitimate-interest basis. A company's "
        "generic address is not personal data. Enforced by the Data Protection Board of "
        "India; penalties up to INR 250 crore (INR 2.5bn) per breach."}},
      {"CA",
       {"CASL (od 1.07.2014) zakazuje wysylania komercyjnych wiadomosci elektronicznych bez "
        "zgody - takze do firm. Zgoda dorozumiana: relacja handlowa z ostatnich 2 lat albo "
        "adres opublikowany lub przekazany bez zastrzezenia, gdy wiadomosc dotyczy roli "
        "zawodowej odbiorcy. Kazda wiadomosc wskazuje nadawce i ma wypis realizowany w 10 dni "
        "roboczych; prosba o zgode e-mailem tez jest taka wiadomoscia. Egzekwuje CRTC; kary "
        "do 1 mln CAD (osoby) i 10 mln CAD (firmy) za naruszenie.",
        "CASL (since 1 July 2014) prohibits sending commercial electronic messages without "
        "consent - to companies too. Implied consent: a business relationship within the last "
        "2 years, or an address published or handed over without a refusal notice when the "
        "message concerns the recipient's role. Every message names the sender and has an "
        "unsubscribe honoured within 10 business days; a consent request by e-mail is itself "
        "such a message. The CRTC enforces; penalties up to CAD 1m (individuals) and CAD 10m "
        "(businesses) per violation."}},
      {"BR",
       {"LGPD (ustawa 13.709/2018, stosowana od 2020) obejmuje adresy imienne jako dane osobowe: "
        "podstawa moze byc uzasadniony interes (art. 7 IX, art. 10) po ocenie wplywu, z informacja "
        "o zrodle danych i latwym sprzeciwem; zgoda nie jest konieczna. Branzowy kodeks "
        "samoregulacji e-mail marketingu (CAPEM) zaleca opt-in lub soft opt-in. Przepisy "
        "konsumenckie dotycza ofert dla konsumentow. Egzekwuje ANPD; kary do 2% obrotu w Brazylii, "
        "najwyzej 50 mln BRL za naruszenie.",
        "The LGPD (Law 13.709/2018, applied since 2020) treats named addresses as personal data: "
        "legitimate interest (art. 7 IX, art. 10) can be the basis after an impact assessment, "
        "with notice of the data's source and an easy objection; consent is not required. The "
        "industry's self-regulatory e-mail marketing code (CAPEM) recommends opt-in or soft "
        "opt-in. Consumer law governs offers to consumers. Enforced by the ANPD; fines up to 2% of "
        "turnover in Brazil, at most BRL 50m per infraction."}},
      {"KR",
       {"Art. 50 ustawy o sieciach informacyjno-komunikacyjnych (Network Act): reklama "
        "e-mailem tylko za uprzednia wyrazna zgoda odbiorcy, takze firmy; wyjatek dla "
        "klientow z transakcja w ostatnich 6 miesiacach, przy podobnych produktach. Temat "
        "zaczyna sie od oznaczenia reklamy, trzeba podac nadawce i bezplatny wypis, a zgode "
        "potwierdzac co 2 lata. Egzekwuja Ministerstwo Nauki i ICT (MSIT) i KISA; kara "
        "administracyjna do 30 mln KRW za naruszenie, a za uporczywa wysylke takze sankcje "
        "karne.",
        "Art. 50 of the Act on Promotion of Information and Communications Network "
        "Utilization: e-mail advertising only with the recipient's prior express consent, "
        "companies included; customers with a transaction in the last 6 months may get "
        "similar products. The subject starts with an advertising label, the sender and a "
        "free unsubscribe are required, and consent is reconfirmed every 2 years. Enforced by "
        "the Ministry of Science and ICT and KISA; fines up to KRW 30m per violation, and "
        "criminal penalties for persistent senders."}},
      {"AU",
       {"Spam Act 2003 zakazuje komercyjnych wiadomosci elektronicznych bez zgody wyraznej "
        "lub dorozumianej - takze B2B. Zgoda dorozumiana wynika m.in. z relacji handlowej "
        "albo z widocznie opublikowanego adresu bez dopisku o zakazie spamu, gdy oferta "
        "dotyczy roli lub dzialalnosci adresata - co pasuje glownie do adresow funkcyjnych. "
        "Kazda wiadomosc wskazuje nadawce i ma wypis realizowany w 5 dni roboczych. Egzekwuje "
        "ACMA; kary cywilne dla firm-recydywistow ponad 3 mln AUD dziennie.",
        "The Spam Act 2003 prohibits commercial electronic messages without express or "
        "inferred consent - B2B included. Consent is inferred from, among others, a business "
        "relationship or a conspicuously published address without a no-spam statement, when "
        "the offer concerns the addressee's role or business - which mainly fits role "
        "addresses. Every message names the sender and has an unsubscribe honoured within 5 "
        "business days. Enforced by the ACMA; civil penalties for repeat corporate offenders "
        "exceed AUD 3m per day."}},
      {"MX",
       {"Nowa federalna ustawa o ochronie danych osobowych w posiadaniu podmiotow prywatnych "
        "(od 21.03.2025) wymaga przed uzyciem adresu imiennego udostepnienia informacji o "
        "prywatnosci (aviso de privacidad) i zgody - dla zwyklych danych moze byc "
        "dorozumiana, jesli odbiorca nie zgloszil sprzeciwu; sprzeciw wobec marketingu trzeba "
        "honorowac. Konsumenci moga zastrzec sie przed reklama w rejestrze REPEP (PROFECO). "
        "Nadzor przejal sekretariat Anticorrupcion y Buen Gobierno; kary do kilkudziesieciu "
        "mln MXN.",
        "The new federal law on protection of personal data held by private parties (since 21 "
        "Mar 2025) requires a privacy notice (aviso de privacidad) and consent before a named "
        "address is used - for ordinary data it may be tacit if the recipient does not "
        "object; objections to marketing must be honoured. Consumers can block advertising "
        "through the REPEP registry (PROFECO). Oversight passed to the Secretariat of "
        "Anti-corruption and Good Government; fines up to tens of millions of MXN."}},
      {"TR",
       {"Ustawa 6563 o handlu elektronicznym (2015) i rozporzadzenie o komunikacji handlowej: "
        "komunikaty handlowe e-mailem wymagaja uprzedniej zgody, ale do kupcow i "
        "rzemieslnikow (tacir, esnaf) wolno je wysylac bez zgody, dopoki nie odmowia. Zgody i "
        "odmowy rejestruje system IYS, w ktorym nadawca musi byc zapisany; odmowe realizuje "
        "sie w 3 dni robocze. Adres imienny to dane osobowe (KVKK). Egzekwuje Ministerstwo "
        "Handlu; kary za kazda wiadomosc, do dziesieciokrotnosci przy wysylce masowej.",
        "Law 6563 on electronic commerce (2015) and the regulation on commercial "
        "communication: commercial e-mail needs prior consent, but merchants and tradesmen "
        "(tacir, esnaf) may be emailed without it until they refuse. Consents and refusals "
        "are recorded in the IYS system, where the sender must be registered; a refusal is "
        "honoured within 3 business days. A named address is personal data (KVKK). Enforced "
        "by the Ministry of Trade; fines per message, up to tenfold for bulk sending."}},
      {"ID",
       {"Ustawa 27/2022 o ochronie danych osobowych (UU PDP, w pelni stosowana od 17.10.2024) "
        "wymaga podstawy prawnej dla adresu imiennego; zgoda musi byc wyrazna i "
        "udokumentowana, a uzasadniony interes wymaga wywazenia, ktore przy zimnej wysylce "
        "trudno wykazac. Osoba moze sprzeciwic sie przetwarzaniu. Organ nadzorczy ds. danych "
        "jest dopiero tworzony (do tego czasu ministerstwo Komdigi); kary administracyjne do "
        "2% rocznego przychodu, a karne grzywny siegaja kilku mld IDR.",
        "Law 27/2022 on personal data protection (PDP Law, fully applicable since 17 Oct "
        "2024) requires a legal basis for a named address; consent must be explicit and "
        "recorded, and legitimate interest needs a balancing test that is hard to pass for "
        "cold mailing. The person may object to processing. The data protection agency is "
        "still being set up (until then the Komdigi ministry); administrative fines up to 2% "
        "of annual revenue, and criminal fines reach several billion IDR."}},
      {"SA",
       {"PDPL (dekret krolewski M/19, stosowany od 14.09.2023, egzekwowany od 09.2024): art. "
        "25 zakazuje wysylania materialow reklamowych z uzyciem danych osobowych bez "
        "uprzedniej zgody adresata; trzeba podac tozsamosc nadawcy i prosty, bezplatny sposob "
        "rezygnacji. Adres ogolny firmy nie jest danymi osobowymi, ale wiadomosc nadal "
        "powinna wskazywac nadawce i wypis. Egzekwuje SDAIA; kary do 5 mln SAR, podwajane "
        "przy powtornym naruszeniu.",
        "The PDPL (Royal Decree M/19, applied since 14 Sep 2023, enforced since Sep 2024): "
        "art. 25 prohibits sending advertising material using personal data without the "
        "addressee's prior consent; the sender's identity and a simple, free way to opt out "
        "are required. A company's generic address is not personal data, but the message "
        "should still name the sender and offer an unsubscribe. Enforced by SDAIA; fines up "
        "to SAR 5m, doubled for a repeated breach."}},
      {"TW",
       {"Tajwan nie uchwalil ustawy antyspamowej. Ustawa o ochronie danych osobowych (po "
        "nowelizacji z 2012) pozwala uzyc danych kontaktowych do marketingu, ale przy "
        "pierwszym kontakcie trzeba zapewnic bezplatny sposob odmowy, a po sprzeciwie "
        "natychmiast przestac (art. 20). Dane powinny pochodzic z legalnego zrodla, np. "
        "publicznie dostepnego. Nadzor przechodzi do nowej Komisji Ochrony Danych Osobowych "
        "(PDPC); za wysylke po sprzeciwie kary od 20 tys. do 200 tys. TWD, nakladane "
        "wielokrotnie.",
        "Taiwan has not passed an anti-spam law. The Personal Data Protection Act (as amended "
        "in 2012) allows contact data to be used for marketing, but the first contact must "
        "offer a free way to refuse, and marketing must stop at once after an objection (art. "
        "20). The data should come from a lawful source, such as a publicly available one. "
        "Oversight is moving to the new Personal Data Protection Commission (PDPC); sending "
        "after an objection draws fines of TWD 20k to 200k, imposed repeatedly."}},
      {"AR",
       {"Art. 27 ustawy 25.326 (2000) pozwala uzywac do reklamy danych ze zrodel publicznie "
        "dostepnych, podanych przez sama osobe lub za jej zgoda; osoba moze w kazdej chwili zadac "
        "usuniecia lub zablokowania danych. Rozporzadzenie DNPDP 4/2009 wymaga w kazdym e-mailu "
        "informacji o prawie do wypisu i sposobie jego realizacji. Ustawa chroni tez dane osob "
        "prawnych. Egzekwuje AAIP; sankcje od ostrzezenia przez grzywny wg skali AAIP do "
        "zamkniecia bazy danych.",
        "Art. 27 of Law 25.326 (2000) allows data from publicly accessible sources, data given by "
        "the person, or data used with consent to serve advertising; the person may at any time "
        "demand deletion or blocking. DNPDP Regulation 4/2009 requires every e-mail to state the "
        "right to unsubscribe and how to exercise it. The law also protects data of legal persons. "
        "Enforced by the AAIP; sanctions range from a warning through fines on the AAIP's scale to "
        "closing the database."}},
      {"IL",
       {"Art. 30A ustawy o lacznosci (popr. 40, od 12.2008): reklama e-mailem wymaga "
        "uprzedniej wyraznej zgody, pisemnej lub elektronicznej. Wyjatki: jednorazowa oferta "
        "do firmy z prosba o zgode oraz klienci przy podobnych produktach, jesli mogli "
        "odmowic. Temat zaczyna sie od hebrajskiego slowa 'reklama', trzeba podac nadawce i "
        "wypis. Odszkodowanie ustawowe do 1000 ILS za wiadomosc bez dowodu szkody, czeste "
        "pozwy zbiorowe; grzywny administracyjne Ministerstwa Lacznosci.",
        "Section 30A of the Communications Law (amendment 40, since Dec 2008): e-mail "
        "advertising needs prior express consent, in writing or electronically. Exceptions: a "
        "one-time offer to a business asking for consent, and customers for similar products "
        "if they could refuse. The subject starts with the Hebrew word for advertisement, and "
        "the sender and an unsubscribe are required. Statutory damages up to ILS 1,000 per "
        "message without proof of harm, frequent class actions; administrative fines from the "
        "Ministry of Communications."}},
      {"SG",
       {"Spam Control Act 2007 obejmuje e-maile handlowe wysylane masowo (np. ponad 100 w 24 "
        "godziny): temat z '<ADV>', prawdziwe naglowki, wypis w 10 dni roboczych; zakazane sa "
        "adresy ze zbieraczy. PDPA 2012 wymaga zgody na marketing z uzyciem danych osobowych, ale "
        "sluzbowe dane kontaktowe sa z niej wylaczone. Program traktuje rynek jak opt-in, bo z "
        "adresu nie widac, czy jest sluzbowy, czy prywatny. Odszkodowanie do 25 SGD za wiadomosc "
        "(najwyzej 1 mln SGD); PDPC naklada kary do 10% obrotu w Singapurze.",
        "The Spam Control Act 2007 covers commercial e-mail sent in bulk (e.g. over 100 in 24 "
        "hours): '<ADV>' in the subject, truthful headers, an unsubscribe honoured in 10 business "
        "days; no harvested addresses. The PDPA 2012 requires consent for marketing with personal "
        "data, but business contact information is exempt. The program treats the market as opt-in "
        "because an address does not show whether it is business or private. Damages up to SGD 25 "
        "per message (max SGD 1m); the PDPC fines up to 10% of Singapore turnover."}},
      {"TH",
       {"PDPA (B.E. 2562, stosowana od 1.06.2022): uzycie adresu imiennego do marketingu "
        "bezposredniego opiera sie w praktyce na wyraznej zgodzie, a osoba moze w kazdej "
        "chwili sprzeciwic sie marketingowi. Art. 11 ustawy o przestepstwach komputerowych "
        "(popr. 2017) karze wysylanie e-maili bez latwej mozliwosci rezygnacji - grzywna do "
        "200 tys. THB. Egzekwuje Komisja Ochrony Danych Osobowych (PDPC); kary "
        "administracyjne PDPA do 5 mln THB, do tego odpowiedzialnosc karna i cywilna.",
        "The PDPA (B.E. 2562, applied since 1 Jun 2022): using a named address for direct "
        "marketing rests in practice on explicit consent, and the person may object to "
        "marketing at any time. Section 11 of the Computer Crime Act (amended 2017) punishes "
        "sending e-mail without an easy way to opt out - a fine up to THB 200k. Enforced by "
        "the Personal Data Protection Committee (PDPC); PDPA administrative fines up to THB "
        "5m, plus criminal and civil liability."}},
      {"AE",
       {"Dekret-ustawa federalna 45/2021 (PDPL) wymaga co do zasady zgody na przetwarzanie "
        "danych osobowych, w tym adresu imiennego, i daje prawo sprzeciwu wobec marketingu "
        "bezposredniego; przepisy wykonawcze z wysokoscia kar wciaz nie zostaly w pelni "
        "wydane. Strefy DIFC i ADGM maja wlasne ustawy o danych, wzorowane na RODO, z "
        "wlasnymi organami i grzywnami. Operatorzy lacznosci podlegaja zasadom TDRA o "
        "niechcianych wiadomosciach. Nadzor federalny: UAE Data Office.",
        "Federal Decree-Law 45/2021 (PDPL) generally requires consent to process personal "
        "data, named addresses included, and grants a right to object to direct marketing; "
        "the executive regulations setting the fines have still not been fully issued. The "
        "DIFC and ADGM zones have their own GDPR-style data laws with their own regulators "
        "and fines. Telecom operators follow the TDRA rules on unsolicited messages. Federal "
        "oversight: the UAE Data Office."}},
      {"VN",
       {"Dekret 91/2020/ND-CP o zwalczaniu spamu: e-maile reklamowe wolno wysylac tylko "
        "odbiorcom, ktorzy wczesniej sie zgodzili; temat z oznaczeniem QC, dane nadawcy, "
        "wypis i ograniczona czestotliwosc. Dekret 13/2023 (PDPD) wymaga wyraznej zgody na "
        "przetwarzanie danych osobowych; od 1.01.2026 obowiazuje ustawa o ochronie danych "
        "osobowych (91/2025/QH15). Spam sciga ministerstwo nauki i technologii (dawniej MIC), "
        "dane - Ministerstwo Bezpieczenstwa Publicznego; kary za spam do ok. 100 mln VND.",
        "Decree 91/2020/ND-CP on fighting spam: advertising e-mail may go only to recipients "
        "who agreed beforehand; the subject carries the label QC, with sender details, an "
        "unsubscribe and a limited frequency. Decree 13/2023 (PDPD) requires explicit consent "
        "to process personal data; since 1 Jan 2026 the Personal Data Protection Law "
        "(91/2025/QH15) applies. Spam is pursued by the Ministry of Science and Technology "
        "(formerly the MIC), data by the Ministry of Public Security; fines for spam up to "
        "about VND 100m."}},
      {"PH",
       {"Data Privacy Act 2012 (RA 10173) obejmuje adresy imienne: potrzebna jest podstawa "
        "(zgoda albo uzasadniony interes po wywazeniu), informacja o przetwarzaniu i "
        "honorowanie sprzeciwu wobec marketingu; w praktyce bezpieczna podstawa marketingu "
        "bezposredniego jest zgoda. Przepis ustawy o cyberprzestepczosci o niezamowionych "
        "komunikatach handlowych Sad Najwyzszy uniewaznil w 2014 r. Egzekwuje Krajowa Komisja "
        "Prywatnosci (NPC); kary administracyjne do 5 mln PHP, a takze sankcje karne.",
        "The Data Privacy Act 2012 (RA 10173) covers named addresses: a basis is needed "
        "(consent or legitimate interest after balancing), notice of the processing, and "
        "honouring objections to marketing; in practice consent is the safe basis for direct "
        "marketing. The Supreme Court struck down the cybercrime law's provision on "
        "unsolicited commercial communications in 2014. Enforced by the National Privacy "
        "Commission (NPC); administrative fines up to PHP 5m, plus criminal penalties."}},
      {"MY",
       {"PDPA 2010 obejmuje dane osobowe w transakcjach handlowych, w tym adres imienny: trzeba "
        "poinformowac o celu i zrodle danych (s. 7) i miec zgode (s. 6(1)) - inne podstawy z s. "
        "6(2), jak umowa czy obowiazek prawny, nie pasuja do marketingu - a na pisemne zadanie "
        "przestac (s. 43). Ustawy antyspamowej nie ma; art. 233 ustawy o komunikacji i "
        "multimediach karze tresci nekajace. Egzekwuje Komisarz Ochrony Danych (JPDP); po "
        "nowelizacji z 2024 r. grzywny do 1 mln MYR lub do 3 lat wiezienia.",
        "The PDPA 2010 covers personal data in commercial transactions, named addresses included: "
        "give notice of the data's purpose and source (s. 7), have consent (s. 6(1)) - the other "
        "bases of s. 6(2), e.g. a contract or a legal duty, do not fit marketing - and stop direct "
        "marketing on written request (s. 43). There is no anti-spam law; s. 233 of the "
        "Communications and Multimedia Act punishes harassing content. Enforced by the "
        "Commissioner (JPDP); since the 2024 amendment fines up to MYR 1m or up to 3 years' "
        "imprisonment."}},
      {"CO",
       {"Ley 1581/2012 (habeas data) pozwala przetwarzac dane osobowe, w tym adres imienny, "
        "tylko za uprzednia, wyrazna i poinformowana zgoda, ktora trzeba umiec wykazac; "
        "podstawy uzasadnionego interesu nie ma. Ley 2300/2023 ogranicza kontakt z "
        "konsumentami w celach handlowych do wskazanych przez nich kanalow, godzin i "
        "czestotliwosci. Ley 1581 chroni dane osob fizycznych, wiec adres ogolny firmy jest "
        "mniej ryzykowny. Egzekwuje SIC; kary do 2000 minimalnych pensji miesiecznych.",
        "Law 1581/2012 (habeas data) allows personal data, named addresses included, to be "
        "processed only with prior, express and informed consent that can be proven; there is "
        "no legitimate-interest basis. Law 2300/2023 limits commercial contact with consumers "
        "to the channels, hours and frequency they allow. Law 1581 protects individuals' "
        "data, so a company's generic address carries less risk. Enforced by the "
        "Superintendence of Industry and Commerce (SIC); fines up to 2,000 monthly minimum "
        "wages."}},
      {"ZA",
       {"§ 69 POPIA (od 1.07.2021) zakazuje marketingu bezposredniego droga elektroniczna bez "
        "zgody - a podmiot danych to takze osoba prawna, wiec przepis obejmuje B2B. Wyjatek: "
        "wlasni klienci przy podobnych produktach. O zgode wolno poprosic tylko raz i tylko "
        "osobe, ktora wczesniej nie odmowila. Kazda wiadomosc wskazuje nadawce i daje wypis. "
        "Egzekwuje Information Regulator; grzywna administracyjna do 10 mln ZAR, a za "
        "niektore przestepstwa do 10 lat wiezienia.",
        "Section 69 of POPIA (since 1 Jul 2021) prohibits direct marketing by electronic "
        "communication without consent - and a data subject includes a legal person, so B2B "
        "is covered. Exception: own customers for similar products. Consent may be requested "
        "only once, and only from someone who has not refused before. Every message names the "
        "sender and offers an unsubscribe. Enforced by the Information Regulator; "
        "administrative fines up to ZAR 10m, and up to 10 years' imprisonment for some "
        "offences."}},
      {"EG",
       {"Ustawa 151/2020 o ochronie danych osobowych, z rozporzadzeniem wykonawczym nr 816 z 2025 "
        "r.: komunikacja marketingowa droga elektroniczna wymaga zgody adresata, jasnej tozsamosci "
        "nadawcy, adresu kontaktowego i prostego sposobu rezygnacji; zapisy zgod trzeba "
        "przechowywac. Ustawe egzekwuje Centrum Ochrony Danych Osobowych, ktore wydaje tez "
        "licencje i zezwolenia na marketing elektroniczny. Za naruszenie zasad marketingu grozi "
        "grzywna od setek tysiecy do milionow EGP.",
        "Law 151/2020 on personal data protection, with its Executive Regulations No. 816 of 2025: "
        "electronic marketing communication needs the addressee's consent, a clear sender "
        "identity, a contact address and a simple way to opt out; records of consent must be kept. "
        "The law is enforced by the Personal Data Protection Centre, which also issues licences "
        "and permits for electronic marketing. Breaching the marketing rules risks fines from "
        "hundreds of thousands to millions of EGP."}},
      {"PK",
       {"Art. 25 PECA 2016: przestepstwem jest przesylanie szkodliwych, oszukanczych, "
        "wprowadzajacych w blad lub niezamowionych informacji bez zgody odbiorcy w celu "
        "nieuczciwej korzysci; kto prowadzi marketing bezposredni, musi dac odbiorcy "
        "mozliwosc wypisu. Przepisy PTA o spamie dotycza glownie SMS i polaczen. Ustawa o "
        "ochronie danych osobowych jest wciaz projektem. Sciga NCCIA (dawniej FIA); grzywna "
        "do 50 tys. PKR, przy recydywie do 1 mln PKR lub 3 miesiecy aresztu.",
        "Section 25 of PECA 2016: it is an offence to transmit harmful, fraudulent, "
        "misleading or unsolicited information without the recipient's permission for "
        "wrongful gain; anyone doing direct marketing must give recipients a way to "
        "unsubscribe. The PTA spam rules mainly cover SMS and calls. The personal data "
        "protection law is still a bill. Prosecuted by the NCCIA (formerly the FIA); a fine "
        "up to PKR 50k, for repeat offences up to PKR 1m or 3 months' imprisonment."}},
      {"KZ",
       {"Ustawa o reklamie pozwala rozpowszechniac reklame przez sieci telekomunikacyjne, "
        "takze e-mailem, tylko za uprzednia zgoda abonenta, ktora mozna w kazdej chwili "
        "cofnac. Ustawa o danych osobowych i ich ochronie (2013) wymaga zgody na zbieranie i "
        "uzycie danych osobowych, w tym adresu imiennego, oraz przechowywania baz w kraju. "
        "Egzekwuja ministerstwa ds. informacji i rozwoju cyfrowego; kary wg Kodeksu wykroczen "
        "administracyjnych, liczone w miesiecznych wskaznikach obliczeniowych (MRP).",
        "The Law on Advertising allows advertising over telecommunication networks, e-mail "
        "included, only with the subscriber's prior consent, which may be withdrawn at any "
        "time. The Law on Personal Data and its Protection (2013) requires consent to collect "
        "and use personal data, named addresses included, and databases to be kept in the "
        "country. Enforced by the ministries for information and digital development; fines "
        "under the Code of Administrative Offences, set in monthly calculation indices (MRP)."}},
      {"HK",
       {"Komercyjne e-maile, takze do firm, reguluje ustawa UEMO (2007): prawdziwy nadawca i wypis "
        "realizowany w 10 dni roboczych, bez wymogu zgody. Czesc 6A PDPO (zgoda przed "
        "marketingiem) nie obejmuje poczty B2B do pracownika w jego roli sluzbowej. Program "
        "traktuje rynek jak opt-in, bo z adresu imiennego nie widac, czy oferta trafi do osoby "
        "prywatnej, a naruszenie cz. 6A grozi grzywna do 500 tys. HKD i 3 lat wiezienia (1 mln HKD "
        "przy przekazaniu danych za korzysc). Egzekwuja OFCA i PCPD.",
        "The UEMO (2007) governs commercial e-mail, to companies too: a truthful sender and an "
        "unsubscribe honoured in 10 working days, with no consent rule. PDPO Part 6A (consent "
        "before marketing) does not reach B2B mail to an officer in an official capacity. The "
        "program treats the market as opt-in because a named address does not show whether the "
        "offer reaches a private person, and breaching Part 6A risks a fine up to HKD 500k and 3 "
        "years' imprisonment (HKD 1m when data is provided for gain). Enforced by OFCA and the "
        "PCPD."}},
      {"CL",
       {"Art. 28B ustawy 19.496 o ochronie konsumentow: kazda komunikacja promocyjna e-mailem "
        "musi wskazywac przedmiot, tozsamosc nadawcy i wazny adres, pod ktorym odbiorca zada "
        "wstrzymania wysylki - po takim zadaniu dalsze wiadomosci sa zakazane. Ustawa 19.628 "
        "chroni dane osobowe; od 1.12.2026 zastapi ja ustawa 21.719 z agencja ochrony danych "
        "i karami do 20 tys. UTM. Egzekwuje SERNAC; grzywny wg ustawy konsumenckiej liczone w "
        "UTM.",
        "Art. 28B of Consumer Protection Law 19.496: every promotional e-mail must state its "
        "subject, the sender's identity and a valid address where the recipient can ask for "
        "mailing to stop - after such a request further messages are prohibited. Law 19.628 "
        "protects personal data; from 1 Dec 2026 Law 21.719 replaces it, with a data "
        "protection agency and fines up to 20,000 UTM. Enforced by SERNAC; fines under the "
        "consumer law are set in UTM."}},
  };
  // The caller gets a reference and no copy of these long texts. The table is constant after it is
  // built, so request threads can read it at the same time without a lock.
  return kTable;
}

}  // namespace pellora
