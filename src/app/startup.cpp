#include "app/startup.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#else
#include <io.h>

#include "core/windows_headers.h"
#endif

#include "app/gateway.h"
#include "app/http_server.h"
#include "app/routes.h"
#include "app/shortcut.h"
#include "campaign/pipeline.h"
#include "campaign/scheduler.h"
#include "core/disk_log.h"
#include "core/late_libraries.h"
#include "core/paths.h"
#include "desktop/window.h"
#include "lists/delivery_journal.h"
#include "storage/backups.h"
#include "storage/db.h"
#include "storage/kept_db.h"
#include "storage/schema.h"

namespace pellora {

namespace {

const std::string kEquals(58, '=');
const std::string kBang(58, '!');

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_serving_done{false};
std::atomic<HttpServer*> g_server{nullptr};

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool stdin_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdin)) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

// The exit status the process ends with when a stop signal comes while the closing prompt waits
// (-1: not waiting yet), and whether a stop signal came after serving ended. The two are written
// by different threads and read crosswise, so whichever comes second sees the first.
std::atomic<int> g_waiting_exit{-1};
std::atomic<bool> g_stop_after_serving{false};

// Shows the closing prompt and waits for Enter. Ctrl+C or a termination request ends the
// process at once with `status`: nothing is left to do by then.
void wait_for_enter(int status) {
  std::fflush(stdout);
  g_waiting_exit = status;
  if (g_stop_after_serving || !stdin_is_terminal()) return;
  try {
    std::fputs("\nNacisnij Enter, zeby zamknac to okno...", stdout);
    std::fflush(stdout);
    std::string ignored;
    std::getline(std::cin, ignored);
  } catch (...) {
  }
}

// Ctrl+C (and a polite termination request) stops the server from a thread of its own, so the
// shutdown steps run on the main thread as after any other end of serving. Once serving has
// ended (or never began because start-up failed), a stop request ends the process: the main
// thread is then at most waiting at the closing prompt.
void on_interrupt() {
  g_interrupted = true;
  while (!g_serving_done && g_waiting_exit < 0) {
    if (HttpServer* s = g_server.load()) s->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void on_stop_request() {
  if (!g_serving_done && g_waiting_exit < 0) {
    on_interrupt();
    if (g_serving_done) return;  // serving stopped: the main thread runs the shutdown steps
  }
  g_stop_after_serving = true;
  int status = g_waiting_exit;
  if (status >= 0) {
    std::fflush(stdout);
    std::_Exit(status);
  }
}

#ifndef _WIN32
sigset_t g_stop_signals;

// A terminal shows the UTF-8 the program prints as it is.
void use_utf8_console() {}

void block_stop_signals() {
  sigemptyset(&g_stop_signals);
  sigaddset(&g_stop_signals, SIGINT);
  sigaddset(&g_stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &g_stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void start_signal_thread() {
  std::thread([] {
    for (;;) {
      int sig = 0;
      if (sigwait(&g_stop_signals, &sig) == 0) on_stop_request();
    }
  }).detach();
}
#else
BOOL WINAPI console_handler(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    std::thread(on_stop_request).detach();
    return TRUE;
  }
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // Windows ends the process as soon as this handler returns (and a few seconds later in any
    // case), so the server is stopped and the shutdown steps run before it returns.
    on_stop_request();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
    while (g_waiting_exit < 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return TRUE;
  }
  return FALSE;
}
// The console's own code page would show every letter outside ASCII in the paths and messages
// as two wrong ones.
void use_utf8_console() { SetConsoleOutputCP(CP_UTF8); }
void block_stop_signals() {}
void start_signal_thread() { SetConsoleCtrlHandler(console_handler, TRUE); }
#endif

void count_rows(long long& lists, long long& contacts) {
  try {
    auto kept = live_file_connection().use();
    Db& conn = kept.db;
    lists = conn.scalar("SELECT COUNT(*) FROM lists");
    contacts = conn.scalar("SELECT COUNT(*) FROM contacts");
  } catch (...) {
    lists = 0;
    contacts = 0;
  }
}

void print_banner(long long lists, long long contacts) {
  const Locations& loc = locations();
  say(kEquals);
  say(std::string("  PELLORA v") + APP_VERSION);
  say("  Adres okna programu (z kluczem tej sesji):");
  say("  " + APP_URL());
  say("  Skrot do ponownego otwarcia: " + loc.SHORTCUT_PATH);
  say("  Baza danych: " + loc.DB_PATH);
  say("  Kopie zapasowe: " + loc.BACKUP_DIR);
  say("  Dziennik:    " + loc.LOG_PATH);
  say("  Interfejs:   " + loc.INDEX_FILE);
  say("  W bazie: " + std::to_string(lists) + " list, " + std::to_string(contacts) + " kontaktow");
  if (lists == 0) {
    say("  UWAGA: baza jest PUSTA. Jesli masz juz swoje listy,");
    say("         skopiuj swoj plik pellora.db do tego folderu:");
    say("         " + loc.HERE);
  }
  say("  Okno programu otworzy sie samo (zmaksymalizowane),");
  say("  a to okno schowa sie do paska zadan.");
  say("  Zatrzymanie: Ctrl+C w tym oknie albo przycisk zasilania w programie.");
  say(kEquals);
}

void report_port_taken() {
  say("\n" + kBang);
  show_fatal_error(
      "Port 5000 jest juz zajety.\n\n"
      "Najczesciej znaczy to, ze Pellora juz dziala w innym oknie.\n"
      "Sprawdz pasek zadan albo wejdz na http://127.0.0.1:5000\n\n"
      "Jesli na pewno nic innego nie dziala - zrestartuj komputer.");
  say("  BLAD: port 5000 jest juz zajety.");
  say("  Najczesciej znaczy to, ze Pellora dziala juz w innym");
  say("  oknie - sprawdz, czy nie masz otwartej innej konsoli,");
  say("  albo po prostu wejdz na http://127.0.0.1:5000");
  say("  Jesli na pewno nic innego nie dziala, zrestartuj komputer");
  say("  albo poproś o zmiane portu w kodzie.");
  say(kBang);
}

// `owner`: this copy held the port, so no other copy of the program is using the file.
void shutdown_steps(int status, bool owner) {
  // A message being handed over gets a moment to be confirmed (a console being closed leaves
  // little more); after that its record stays not confirmed, and the console says so.
  if (owner && !close_sending(3.0))
    say("  Zamkniecie w trakcie wysylki - wiadomosc zostaje w historii jako niepotwierdzona.");
  finish_daily_backup();
  if (owner) close_db_file();
  // Only the copy that held the port wrote the shortcut: a second copy started in the same
  // folder must leave the first one's in place.
  if (owner) drop_shortcut();
  log_to_disk("--- koniec pracy serwera ---");
  wait_for_enter(status);
}

// Serves on a server that is already bound until it stops.
bool _serve(HttpServer& server, std::string& os_error) {
  g_server = &server;
  bool ok = true;
  if (!g_interrupted) ok = server.listen();
  g_server = nullptr;
  g_serving_done = true;
  if (!ok && !g_interrupted) os_error = "the server stopped unexpectedly";
  return ok || g_interrupted;
}

// The campaign engine's start-up beside serving: the page's first readers are filled, the
// scheduler starts and the campaign that ran at the last close resumes. Only the copy of the
// program that holds the port does this: a second copy must not touch the first one's sending.
void start_engine_beside_serving() {
  warm_page_readers();
  start_scheduler_thread();
  auto_resume_if_needed();
}

}  // namespace

bool is_port_taken(const std::string& text) {
  return text.find("Address already in use") != std::string::npos ||
         text.find("10048") != std::string::npos || text.find("10013") != std::string::npos;
}

void show_fatal_error(const std::string& message) {
  try {
    restore_console();
    show_message_box("Pellora", message);
  } catch (...) {
  }
}

int run_program() {
  // SQLite's memory statistics take one process-wide mutex on every allocation; the program
  // never reads them, and with eight workers that mutex was the bottleneck of small requests.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  use_utf8_console();
  block_stop_signals();
  start_signal_thread();
  const Locations& loc = locations();

  // Libraries loaded on first use must be there before anything starts (see late_libraries.h).
  // A development run finds them on the search path instead, so only an installed copy is checked.
  on_late_library_failure([](const std::string& message) {
    say(kBang);
    say("  BLAD: " + message);
    say(kBang);
    show_fatal_error(message);
  });
  std::optional<std::string> missing;
  if (loc.packaged) missing = first_missing_library(loc.HERE, late_libraries(), file_exists);
  if (missing) {
    const std::string message = "Brakuje pliku " + *missing + " w folderze programu:\n" + loc.HERE +
                                "\n\nRozpakuj ponownie cale archiwum Pellora do jednego folderu.";
    show_fatal_error(message);
    say(kBang);
    say("  BLAD: brakuje pliku " + *missing + " w folderze programu:");
    say("  " + loc.HERE);
    say("  Rozpakuj ponownie cale archiwum Pellora do jednego folderu.");
    say(kBang);
    wait_for_enter(3);
    return 3;
  }

  try {
    init_db([] { backup_db("przed-migracja", true); });
  } catch (const SchemaTooNew& e) {
    show_fatal_error(std::string(e.what()) +
                     "\n\nZainstaluj nowsza wersje Pellora albo przywroc kopie bazy\nz folderu:\n" +
                     loc.BACKUP_DIR);
    say(kBang);
    say(std::string("  ") + e.what());
    say("  Kopie zapasowe: " + loc.BACKUP_DIR);
    say(kBang);
    wait_for_enter(1);
    return 1;
  } catch (const std::exception& e) {
    // A damaged or unreadable file: say what happened instead of aborting without a word.
    say(kBang);
    say("  BLAD bazy danych: " + loc.DB_PATH);
    say(std::string("  ") + e.what());
    say(kBang);
    wait_for_enter(2);
    return 2;
  }

  _drop_partial_backups();  // left by a copy that an abrupt end cut short
  log_to_disk(std::string("--- start Pellora ") + APP_VERSION + " ---");

  // The port is taken before anything else starts, so that only the copy that holds it runs
  // the campaign engine; a second copy still prints its banner and then says the port is taken.
  HttpServer server(route_table());
  SERVER_KIND.name = HttpServer::kind_name();
  log_to_disk("serwer: " + SERVER_KIND.name);
  std::string bind_error;
  const bool bound = server.bind("127.0.0.1", 5000, bind_error);
  // The shortcut holds this run's key: written only by the copy that serves with it, so that a
  // second copy does not put its dead key in place of the first one's.
  if (bound) write_shortcut();

  // The address is shown as soon as the port is held: whoever opens it then connects while the
  // engine starts, and is answered once serving begins below, after the engine's start-up.
  long long lists = 0, contacts = 0;
  count_rows(lists, contacts);
  print_banner(lists, contacts);

  // Deliveries whose history row could not be written at the time go into the history first:
  // their contacts are sent, not stuck. Only the copy that holds the port: the journal belongs
  // to the copy that sends.
  // A journal that could not be replayed still holds deliveries whose contacts are reserved:
  // they are left reserved (never sent again) until a later start records them.
  const bool journal_kept = bound && replay_delivery_journal().kept;
  // Contacts cut off mid-send are settled before anything is served, so that the page never
  // shows them as being sent: back to the queue when their attempt never reached the server,
  // not confirmed when it may have.
  if (bound && !journal_kept) recover_stuck_sending();
  // At most one automatic copy per calendar day. It is taken beside the server rather than
  // before it: copying a large file takes seconds, and the page should not wait for it. It
  // starts after the engine's own start-up write, which would otherwise wait for the copy.
  start_daily_backup();
  // Only the copy that holds the port opens a window (a second copy's key would be refused) and
  // starts the engine, which runs on the window opener's thread where threads are costly.
  if (bound) start_app_window(APP_URL(), start_engine_beside_serving);

  int status = 0;
  try {
    std::string os_error = bind_error;
    if (!bound || !_serve(server, os_error)) {
      g_serving_done = true;
      status = 1;
      if (is_port_taken(os_error)) {
        report_port_taken();
      } else {
        say(kBang);
        say("  BLAD przy starcie serwera:");
        say("  " + os_error);
        say(kBang);
      }
    } else if (g_interrupted) {
      restore_console();
      say("\nZatrzymano.");
    }
  } catch (const std::exception& e) {
    g_serving_done = true;
    status = 1;
    say(kBang);
    show_fatal_error(std::string("Nieoczekiwany blad przy starcie:\n\n") + e.what());
    say("  NIEOCZEKIWANY BLAD:");
    say(std::string("  ") + e.what());
    say(kBang);
  }
  shutdown_steps(status, bound);
  return status;
}

}  // namespace pellora
