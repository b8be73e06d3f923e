// WELCOME_TEXTS: the welcome page's sentences in each interface language (shown before the page
// itself, so they cannot come from its language files).
#include "app/welcome_texts.h"

namespace pellora {

// Hands out one shared table that welcome_html searches by language code. The Polish row must stay
// first: welcome_html takes front() both as the fallback for an unknown code and as the block it
// repeats below another language, and it tells the two cases apart by comparing addresses. The
// order of the other rows does not matter, because the search runs through the whole table; if two
// rows had the same code, the later one would win. For example, "de" gives the German block
// followed by the Polish one, while "pl" or "xx" gives the Polish block alone.
const std::vector<WelcomeText>& WELCOME_TEXTS() {
  // Built on the first call; the language guarantees that this happens once even if several server
  // threads ask together. Rows fill their fields by position: code, title, heading, intro,
  // open_file, in_folder, window, note. Adjacent literals join with nothing between them, so a
  // sentence split over two lines carries its own space, and a lost comma would merge two fields
  // and shift the rest. welcome_block puts the texts into HTML unescaped, so an ampersand or angle
  // bracket must be written as an entity. The file name follows open_file directly and the folder
  // path follows in_folder, so both must read as lead-ins.
  static const std::vector<WelcomeText> kTexts = {
      {"pl", "brak klucza", "Pellora dziala, ale to okno nie ma klucza",
       "Program wpuszcza tylko wlasne okno. Otworz je jednym z dwoch sposobow:",
       "kliknij dwukrotnie plik", "w folderze",
       "albo przywroc okno startera z paska zadan - jest w nim wypisany pelny adres z kluczem.",
       "Klucz zmienia sie przy kazdym uruchomieniu programu, wiec stary adres w zakladkach nie "
       "zadziala."},
      {"en", "no key", "Pellora is running, but this window has no key",
       "The program lets in only its own window. Open it in one of two ways:",
       "double-click the file", "in the folder",
       "or bring back the starter window from the taskbar - it shows the full address with the "
       "key.",
       "The key changes every time the program starts, so an old address in your bookmarks will "
       "not work."},
      {"de", "kein Schlüssel", "Pellora läuft, aber diesem Fenster fehlt der Schlüssel",
       "Das Programm lässt nur sein eigenes Fenster herein. Öffnen Sie es auf eine von zwei Arten:",
       "doppelklicken Sie die Datei", "im Ordner",
       "oder holen Sie das Startfenster aus der Taskleiste zurück – dort steht die vollständige "
       "Adresse mit dem Schlüssel.",
       "Der Schlüssel ändert sich bei jedem Programmstart, daher funktioniert eine alte Adresse "
       "aus den Lesezeichen nicht."},
      {"fr", "pas de clé", "Pellora fonctionne, mais cette fenêtre n’a pas la clé",
       "Le programme n’accepte que sa propre fenêtre. Ouvrez-la de l’une de ces deux façons :",
       "double-cliquez sur le fichier", "dans le dossier",
       "ou rouvrez la fenêtre de démarrage depuis la barre des tâches – l’adresse complète avec "
       "la clé y est affichée.",
       "La clé change à chaque lancement du programme : une ancienne adresse enregistrée dans "
       "vos favoris ne fonctionnera pas."},
      {"es", "sin clave", "Pellora está en marcha, pero esta ventana no tiene la clave",
       "El programa solo deja entrar a su propia ventana. Ábrala de una de estas dos formas:",
       "haga doble clic en el archivo", "en la carpeta",
       "o recupere la ventana de inicio desde la barra de tareas: en ella figura la dirección "
       "completa con la clave.",
       "La clave cambia cada vez que se inicia el programa, así que una dirección antigua de los "
       "marcadores no funcionará."},
      {"it", "nessuna chiave", "Pellora è in esecuzione, ma questa finestra non ha la chiave",
       "Il programma accetta solo la propria finestra. Aprila in uno di questi due modi:",
       "fai doppio clic sul file", "nella cartella",
       "oppure riporta in primo piano la finestra di avvio dalla barra delle applicazioni: vi è "
       "scritto l’indirizzo completo con la chiave.",
       "La chiave cambia a ogni avvio del programma, quindi un vecchio indirizzo nei preferiti "
       "non funzionerà."},
      {"pt", "sem chave", "O Pellora está a funcionar, mas esta janela não tem a chave",
       "O programa só deixa entrar a sua própria janela. Abra-a de uma de duas formas:",
       "faça duplo clique no ficheiro", "na pasta",
       "ou recupere a janela de arranque na barra de tarefas – nela está escrito o endereço "
       "completo com a chave.",
       "A chave muda sempre que o programa arranca, por isso um endereço antigo nos marcadores "
       "não funcionará."},
      {"nl", "geen sleutel", "Pellora draait, maar dit venster heeft geen sleutel",
       "Het programma laat alleen zijn eigen venster toe. Open het op een van twee manieren:",
       "dubbelklik op het bestand", "in de map",
       "of haal het startvenster terug via de taakbalk – daarin staat het volledige adres met de "
       "sleutel.",
       "De sleutel verandert bij elke start van het programma, dus een oud adres uit uw "
       "bladwijzers werkt niet."},
      {"ru", "нет ключа", "Pellora работает, но у этого окна нет ключа",
       "Программа впускает только своё собственное окно. Откройте его одним из двух способов:",
       "дважды щёлкните файл", "в папке",
       "или верните окно запуска с панели задач – в нём написан полный адрес с ключом.",
       "Ключ меняется при каждом запуске программы, поэтому старый адрес из закладок не "
       "сработает."},
      {"tr", "anahtar yok", "Pellora çalışıyor, ancak bu pencerede anahtar yok",
       "Program yalnızca kendi penceresini içeri alır. Onu iki yoldan biriyle açın:",
       "şu dosyaya çift tıklayın:", "klasör:",
       "ya da başlatıcı penceresini görev çubuğundan geri getirin – anahtarlı tam adres orada "
       "yazılıdır.",
       "Anahtar program her başladığında değişir; bu yüzden yer imlerindeki eski bir adres "
       "çalışmaz."},
      {"id", "tanpa kunci", "Pellora berjalan, tetapi jendela ini tidak punya kunci",
       "Program hanya mengizinkan jendelanya sendiri. Buka dengan salah satu dari dua cara:",
       "klik dua kali berkas", "di folder",
       "atau pulihkan jendela peluncur dari bilah tugas – di sana tertulis alamat lengkap "
       "beserta kuncinya.",
       "Kunci berubah setiap kali program dijalankan, jadi alamat lama di markah tidak akan "
       "berfungsi."},
      {"zh", "没有密钥", "Pellora 正在运行，但此窗口没有密钥",
       "程序只允许它自己的窗口访问。请用以下两种方式之一打开：", "双击文件", "（所在文件夹：）",
       "或者从任务栏恢复启动器窗口——其中写有带密钥的完整地址。",
       "每次启动程序时密钥都会改变，因此书签中的旧地址将无法使用。"},
      {"ja", "キーがありません", "Pellora は動作していますが、このウィンドウにはキーがありません",
       "このプログラムは自身のウィンドウだけを受け入れます。次のどちらかの方法で開いてください：",
       "次のファイルをダブルクリック：", "フォルダー：",
       "または、タスクバーから起動ウィンドウを元に戻してください。キー付きの完全なアドレスが"
       "表示されています。",
       "キーはプログラムを起動するたびに変わるため、ブックマークの古いアドレスは使えません。"},
      {"ko", "키 없음", "Pellora가 실행 중이지만 이 창에는 키가 없습니다",
       "프로그램은 자신의 창만 허용합니다. 다음 두 가지 방법 중 하나로 여세요:",
       "다음 파일을 두 번 클릭:", "폴더:",
       "또는 작업 표시줄에서 시작 창을 다시 여세요. 키가 포함된 전체 주소가 적혀 있습니다.",
       "키는 프로그램을 시작할 때마다 바뀌므로 북마크의 예전 주소는 작동하지 않습니다."},
      {"hi", "कुंजी नहीं", "Pellora चल रहा है, पर इस विंडो के पास कुंजी नहीं है",
       "प्रोग्राम केवल अपनी ही विंडो को आने देता है। इसे दो में से किसी एक तरीके से खोलें:",
       "इस फ़ाइल पर डबल-क्लिक करें:", "फ़ोल्डर:",
       "या टास्कबार से स्टार्टर विंडो वापस लाएँ – उसमें कुंजी सहित पूरा पता लिखा है।",
       "हर बार प्रोग्राम शुरू होने पर कुंजी बदल जाती है, इसलिए बुकमार्क में रखा पुराना पता काम "
       "नहीं करेगा।"},
      {"ar", "لا يوجد مفتاح", "Pellora يعمل، لكن هذه النافذة لا تملك المفتاح",
       "لا يسمح البرنامج إلا بنافذته الخاصة. افتحها بإحدى طريقتين:", "انقر نقرًا مزدوجًا على الملف",
       "في المجلد", "أو أعد نافذة المشغّل من شريط المهام – ففيها العنوان الكامل مع المفتاح.",
       "يتغيّر المفتاح عند كل تشغيل للبرنامج، لذا لن يعمل عنوان قديم محفوظ في الإشارات المرجعية."},
  };
  // The reference stays good for the rest of the run, which welcome_html needs because it keeps
  // pointers to rows while it builds the page. The table is const once built, so threads read it
  // without a lock. For welcome_html to pick a new language, a row here is enough, unless the
  // language is written right to left: the page's direction and the left-to-right marking of the
  // file name and path are switched on for the code "ar" alone. The code also becomes the page's
  // lang attribute, so it must be a valid language tag.
  return kTexts;
}

}  // namespace pellora
