// MARKETS_EN: the English name and English rule of every market, in catalogue order.
#include "compliance/markets.h"

namespace pellora {

// name_of and markets_for_lang search this table by code, so a row's position has no effect on
// them; the order is kept to match the companion tables. A code without a row here is shown with
// the Polish name and rule from MARKETS(). If a code appeared twice, find_code would return the
// first row. The rule text is only for display: rewording it changes neither status nor role_only,
// which come from MARKETS(), so a change of regime has to be made in both tables, the Polish rule
// included.
const CodeTable<MarketEn>& MARKETS_EN() {
  // Each row nests two aggregates: the code, then a MarketEn of name and rule. Long rules are
  // split into adjacent literals that are joined with nothing between them, so the space at the
  // end of a piece matters: without it "sole traders " and "are treated" would read "tradersare".
  // A comma between two pieces would give MarketEn a third initializer and fail to compile,
  // whereas a missing comma after the name would compile, fold the rule into the name and leave
  // the rule empty.
  static const CodeTable<MarketEn> kTable = {
      {"GB",
       {"United Kingdom",
        "Opt-out. Corporate bodies (Ltd, LLP) are outside PECR's consent rule; sole traders "
        "are treated as individuals."}},
      {"FR",
       {"France",
        "Opt-out to work addresses when the offer relates to the recipient's profession and they "
        "were informed and able to object when the address was collected (CNIL). Individuals: "
        "opt-in."}},
      {"IE",
       {"Ireland",
        "Opt-out to business addresses (including named ones on the company domain) as long "
        "as the content relates to the recipient's business. Individuals / sole traders: "
        "opt-in."}},
      {"EE",
       {"Estonia",
        "Legal persons: opt-out with an unsubscribe in every message. Individuals, including "
        "named addresses outside company matters: opt-in."}},
      {"FI",
       {"Finland",
        "Legal persons: opt-out until they refuse (§ 202). Individuals, sole traders included: "
        "opt-in (§ 200); a named address only on matters of the addressee's work."}},
      {"NO",
       {"Norway",
        "Individuals, named employee addresses included: opt-in (section 15). Companies may "
        "be emailed at generic addresses (post@firma.no) without consent."}},
      {"PT",
       {"Portugal",
        "Legal persons: opt-out unless they are on the national objection list (DGC). "
        "Individuals, sole traders included: opt-in."}},
      {"SK",
       {"Slovakia",
        "Opt-in towards subscribers and users, legal persons included (§ 116); consent must be "
        "demonstrable. Exception: own customers, for at most a year after the sale."}},
      {"BE",
       {"Belgium",
        "Opt-in, but legal persons may be emailed without consent at impersonal addresses "
        "(info@, sales@). Named addresses and individuals: consent."}},
      {"NL",
       {"Netherlands",
        "Opt-in, since 2009 also for companies. Narrow exceptions: an address the company "
        "published for such offers, and own customers."}},
      {"PL", {"Poland", "Opt-in. No B2B carve-out and no soft opt-in."}},
      {"DE",
       {"Germany",
        "Opt-in, B2B included: e-mail advertising only with prior express consent. The only "
        "exception: own customers (§ 7(3) UWG)."}},
      {"AT",
       {"Austria",
        "Opt-in towards all recipients, companies included (§ 174 TKG 2021). The only "
        "exception is own customers; the ECG list must be checked."}},
      {"CH",
       {"Switzerland",
        "Opt-in for mass e-mail advertising, companies included; own customers excepted. "
        "Sender details and a free unsubscribe are required."}},
      {"ES",
       {"Spain",
        "Opt-in, B2B included: commercial e-mail only when the recipient asked for it or "
        "expressly agreed. Exception: own customers."}},
      {"IT",
       {"Italy",
        "Opt-in, including companies and generic addresses found online. Exception: the soft "
        "opt-in for own customers (art. 130(4))."}},
      {"DK",
       {"Denmark",
        "Opt-in towards everyone, companies included (§ 10). Exception: own customers for "
        "similar products, with an easy unsubscribe."}},
      {"CZ",
       {"Czechia",
        "Opt-in for all recipients, legal persons included (§ 7). Exception: own customers "
        "for similar products."}},
      {"LU",
       {"Luxembourg",
        "Opt-in, legal persons included (art. 11 of the law of 30 May 2005). Exception: own "
        "customers for similar products."}},
      {"SE",
       {"Sweden",
        "Opt-in to individuals, sole traders included (§ 19); treat a named employee address "
        "the same, to be safe. Legal persons: always an unsubscribe."}},
      {"HU",
       {"Hungary",
        "Opt-in: e-mail advertising to an individual, sole traders and named addresses "
        "included, only with express consent. A register of consents."}},
      {"SI",
       {"Slovenia",
        "Opt-in (art. 226 of ZEKom-2): e-mail for direct marketing only with the recipient's prior "
        "consent. Exception: own customers. E-mail is supervised by AKOS."}},
      {"HR",
       {"Croatia",
        "Opt-in to individuals (art. 50); legal persons are outside art. 50, but a named address "
        "is personal data (GDPR). The program treats the market cautiously as opt-in."}},
      {"LV",
       {"Latvia",
        "Opt-in: commercial e-mail only with the recipient's prior, free and unambiguous "
        "consent, companies included. Exception: own customers."}},
      {"RO",
       {"Romania",
        "Opt-in: commercial e-mail only with the subscriber's prior express consent, legal "
        "persons included. Exception: own customers."}},
      {"US",
       {"United States",
        "Opt-out (CAN-SPAM): you may write without consent, to named addresses too, with a "
        "truthful sender, a postal address and a working unsubscribe."}},
      {"CN",
       {"China",
        "Opt-in: advertising e-mail only with the recipient's express consent, marked as "
        "advertising in the subject. PIPL also requires consent to use personal data."}},
      {"JP",
       {"Japan",
        "Opt-in (since 2008): e-mail advertising only with prior consent. Narrow exception: "
        "an address published for business purposes without a refusal notice."}},
      {"IN",
       {"India",
        "No anti-spam rules for e-mail. The DPDP Act 2023 (phased in until 2027) requires "
        "consent for personal data: be careful with named addresses."}},
      {"CA",
       {"Canada",
        "Opt-in (CASL): a commercial message only with express or implied consent (a business "
        "relationship, an address published without a refusal notice)."}},
      {"BR",
       {"Brazil",
        "No anti-spam law. The LGPD allows B2B marketing on legitimate interest, with "
        "transparency and an easy way to object."}},
      {"KR",
       {"South Korea",
        "Opt-in (art. 50 Network Act): e-mail advertising only with prior express consent, "
        "labelled in the subject. Exception: customers of the last 6 months."}},
      {"AU",
       {"Australia",
        "Express or inferred consent (Spam Act). An address a company published without a "
        "refusal notice may be used when the offer concerns its business."}},
      {"MX",
       {"Mexico",
        "No anti-spam law; treat it cautiously as opt-in. The data law (2025) requires a "
        "privacy notice and consent; consumers have the REPEP registry."}},
      {"TR",
       {"Turkey",
        "Merchants and tradesmen (tacir, esnaf) may be emailed without consent until they "
        "refuse; consumers: consent recorded in IYS. Senders register in IYS."}},
      {"ID",
       {"Indonesia",
        "No anti-spam law; treat it cautiously as opt-in. The PDP Law 27/2022 requires a "
        "legal basis for named addresses, most safely consent."}},
      {"SA",
       {"Saudi Arabia",
        "Opt-in: the PDPL (art. 25) allows personal data to be used for advertising only with "
        "the recipient's prior consent and a way to opt out."}},
      {"TW",
       {"Taiwan",
        "Opt-out: no anti-spam law; marketing must offer a free way to refuse and stop at "
        "once after an objection (PDPA art. 20)."}},
      {"AR",
       {"Argentina",
        "Opt-out: data from public sources or from the recipient may be used for advertising "
        "(art. 27); every e-mail states the right to unsubscribe."}},
      {"IL",
       {"Israel",
        "Opt-in (s. 30A): e-mail advertising only with prior express consent. A business may "
        "receive one request for consent; the subject carries an ad label."}},
      {"SG",
       {"Singapore",
        "Treat it cautiously as opt-in. Spam Control Act: bulk mail needs '<ADV>' in the "
        "subject and an unsubscribe within 10 days; PDPA: consent for marketing to "
        "individuals."}},
      {"TH",
       {"Thailand",
        "Treat it cautiously as opt-in: the PDPA in practice needs consent for direct "
        "marketing to individuals; the Computer Crime Act needs an easy unsubscribe."}},
      {"AE",
       {"United Arab Emirates",
        "Treat it cautiously as opt-in: the PDPL 45/2021 rests processing on consent and "
        "grants a right to object; the DIFC and ADGM zones have their own law."}},
      {"VN",
       {"Vietnam",
        "Opt-in: advertising e-mail only with the recipient's prior consent, labelled QC in "
        "the subject, with an unsubscribe (Decree 91/2020); personal data on consent."}},
      {"PH",
       {"Philippines",
        "Treat it cautiously as opt-in: no anti-spam law; the Data Privacy Act requires a "
        "basis and notice; consent is the safe basis for marketing to individuals."}},
      {"MY",
       {"Malaysia",
        "No anti-spam law; the PDPA 2010 requires notice of processing and consent (s. 6(1)) - its "
        "other bases do not fit marketing; marketing must stop on request (s. 43)."}},
      {"CO",
       {"Colombia",
        "Opt-in: Law 1581/2012 requires prior, express and informed consent for personal "
        "data; Law 2300/2023 limits contact with consumers."}},
      {"ZA",
       {"South Africa",
        "Opt-in (POPIA s. 69): electronic marketing only with consent or to own customers; "
        "legal persons are covered too. Consent may be asked for once."}},
      {"EG",
       {"Egypt",
        "Opt-in: Law 151/2020 allows electronic marketing only with the recipient's consent, "
        "with the sender's identity and a simple unsubscribe."}},
      {"PK",
       {"Pakistan",
        "Unclear model: PECA 2016 (s. 25) punishes unsolicited messages sent without "
        "permission for wrongful gain and requires an unsubscribe in marketing."}},
      {"KZ",
       {"Kazakhstan",
        "Opt-in: advertising over telecommunication networks, e-mail included, only with the "
        "recipient's prior consent; personal data on consent too."}},
      {"HK",
       {"Hong Kong",
        "Treat it cautiously as opt-in. UEMO: every message with sender details and an "
        "unsubscribe, companies too; PDPO Part 6A consent does not reach B2B mail to an officer at "
        "work."}},
      {"CL",
       {"Chile",
        "Opt-out: every commercial e-mail states its subject, sender and an unsubscribe "
        "address, and a request to stop must be honoured (art. 28B of Law 19.496)."}},
  };
  // The caller gets a reference to the one table, built on the first call; C++ makes concurrent
  // first calls wait until it is complete. The vector is const, so its rows never move, and the
  // pointers find_code returns, such as en in markets_for_lang, stay valid until static objects
  // are destroyed at exit. Names and rules are views of string literals and own no memory, so a
  // row must not be filled from a temporary std::string.
  return kTable;
}

}  // namespace pellora
