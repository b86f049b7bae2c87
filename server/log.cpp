/*
 * Writes and cycles the access and error logs, and sends the replies that end a request early. die
 * offers the request to the error hook, builds a page in the block's request_buffer, sends it,
 * sets log_it and throws; without log_it, log_transaction does nothing. Logs go by handle number:
 * open_logs fills g_logs, blocks keep a number, and cycling puts a new file under the same number.
 * Cycling starts from log_transaction when a file is full, or from cycle_logs, for which
 * cycle_timer posts a message when the time has come.
 */
#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "config.h"
#include "control.h"
#include "counters.h"
#include "netio.h"
#include "request.h"
#include "service.h"
#include "tcb.h"
#include "util.h"

namespace {

constexpr uint32_t kEventAccessLogsCycled = 0x6FEE07D9;
constexpr uint32_t kEventErrorLogCycled = 0x6FEE07DA;
constexpr uint32_t kEventServerError = 0xAFEE0FA0;

// An open log. The number in fd stays the same until close_logs, however often the file behind it
// is cycled.
struct LogFile {
  std::string path;
  int fd;
};

// The log lock: opening, closing and cycling hold it alone; line writes share
// it, since each line is one append (O_APPEND) and a cycle swaps the file
// under an unchanged handle number.
std::shared_mutex g_log_lock;
std::vector<LogFile> g_logs;
// This and g_error_log are copies of handles in g_logs, which owns them; -1 means that no such log
// is configured or open.
int g_main_access = -1;
int g_error_log = -1;
int64_t g_next_cycle = 0;  // 0: not yet computed

// Runs before the access line is written; a result of 0 suppresses the line, but the counters have
// been updated by then.
TcbHook g_logging_hook = nullptr;
// Runs before the built-in reply; a result other than 0 says that the hook has produced the reply
// itself, and 0 lets the built-in one follow.
TcbHook g_error_hook = nullptr;

int open_log_file(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Opens path unless it is open already; returns its handle.
int open_log(const std::string& path, const char* role) {
  // The caller holds the log lock alone, as g_logs may grow. Paths are compared as text, so an
  // access log and an error log with the same path share one entry and one handle.
  for (const LogFile& f : g_logs)
    if (f.path == path) return f.fd;
  const int fd = open_log_file(path);
  if (fd < 0) {
    trace("Failed to open %s log file %s.\n Error code = %ld\n", role, path.c_str(),
          static_cast<long>(errno));
    // Throws, so an entry with a bad handle does not get into g_logs.
    raise_fatal();
  }
  g_logs.push_back({path, fd});
  return fd;
}

// CR, LF and TAB from decoded input must never split a line or a field.
size_t copy_escaped(char* out, size_t size, const char* text) {
  size_t o = 0;
  if (size == 0) return 0;
  for (const char* s = text ? text : ""; *s && o + 1 < size; ++s) {
    const char c = *s;
    if (c == '\r' || c == '\n' || c == '\t') {
      // An escape takes three characters and the terminator one. With size 8 an escape at offset 4
      // just fits (4 + 4 = 8); at offset 5 the text ends there instead of carrying half an escape.
      if (o + 4 > size) break;
      o += static_cast<size_t>(snprintf(out + o, size - o, "%%%02x", static_cast<unsigned char>(c)));
    } else {
      out[o++] = c;
    }
  }
  out[o] = '\0';
  return o;
}

// The counterpart of copy_escaped for text of any length; null gives an empty string. A percent
// sign passes unchanged, so a logged %0a may stand for a line feed or for those three characters.
std::string esc(const char* text) {
  std::string s;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\r')
      s += "%0d";
    else if (*p == '\n')
      s += "%0a";
    else if (*p == '\t')
      s += "%09";
    else
      s += *p;
  }
  return s;
}

void write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    // A signal before any byte was written is no error: the same bytes are tried again. After a
    // short write the loop goes on with the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log write error is ignored
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// Cycles one open log; the caller holds the log lock. The new file takes the
// old handle's number, so every block that holds it writes to the new file.
void cycle_one(LogFile& f) {
  struct stat st;
  if (stat(f.path.c_str(), &st) != 0) return;
  if (tracing(kTraceControl)) trace("Main: Cycling logfile %s\n", f.path.c_str());
  char name[4096];
  cycled_log_name(f.path.c_str(), name, sizeof name);
  // The result is not checked: if the file could not be renamed, the open below finds it under its
  // old name and appends to it.
  rename(f.path.c_str(), name);
  int fd = open_log_file(f.path);
  if (fd < 0) {
    trace("Failed to open new log file %s.\n Error code = %ld\n", f.path.c_str(),
          static_cast<long>(errno));
    // Silent until the next reload, without leaving a dangling handle.
    fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The old handle is still open on the renamed file, so lines go on being written there.
    if (fd < 0) return;
  }
  // Replaces the file behind the old number in one step; the temporary number is then surplus and
  // is closed.
  dup2(fd, f.fd);
  close(fd);
}

// CPU time of the calling thread in units of 100 ns, the unit of the file times: 2 seconds and 500
// ns give 20,000,005.
uint64_t thread_cpu_time() {
  timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// --- error pages ---------------------------------------------------------

// Appends to the page in request_buffer, keeping room for its closing tags.
struct Page {
  TCB* tcb;
  size_t len = 0;
  // 8,220 - 24 = 8,196 bytes for the text. The closing tags take 15 bytes and their terminator
  // one, so finish fits even after a full page.
  static constexpr size_t kRoom = sizeof(TCB::request_buffer) - 24;

  explicit Page(TCB* t) : tcb(t) { tcb->request_buffer[0] = '\0'; }
  void add(const char* text) {
    const size_t n = strlen(text);
    // len never exceeds kRoom, so the subtraction cannot wrap. Text beyond the room is cut, and
    // later calls then add nothing.
    const size_t take = len + n > kRoom ? kRoom - len : n;
    memcpy(tcb->request_buffer + len, text, take);
    len += take;
    tcb->request_buffer[len] = '\0';
  }
  void addf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // One call formats at most 8,191 characters; add then cuts the result to the room left in the
    // page.
    char buf[8192];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    add(buf);
  }
  void start(const char* title) {
    addf("<HTML><HEAD><TITLE>%s</TITLE></HEAD>\n", title);
    addf("<BODY bgcolor=\"White\"><H2>%s</H2>\n", title);
  }
  void finish() {
    const char* end = "</BODY></HTML>\n";
    // Copied directly and not through add, which would drop the tags when the page is full.
    memcpy(tcb->request_buffer + len, end, strlen(end) + 1);
    len += strlen(end);
  }
};

// Makes text fit for element content and for quoted attribute values, hence both kinds of quotes.
// The single pass keeps the ampersands it writes from being escaped again.
std::string html(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += *p;
    }
  }
  return out;
}

// Common start of the replies 400, 403, 404, 500 and 501, which close the connection. The header
// block is left open here; die_impl ends it with the Content-length line once the page is
// complete. An HTTP/0.9 client gets the page alone.
void error_start(TCB* tcb, int status, const char* status_line, Page& page) {
  tcb->keep_alive = 0;
  g_counters->failed_requests++;
  tcb->status = status;
  if (!tcb->http09) {
    send_status_line(tcb, status_line, 1);
    nputs("Content-type: text/html\r\n", tcb);
    send_extra_headers(tcb);
  }
  page.start(status_line);
}

void referer_lines(TCB* tcb, Page& page, const char* first) {
  if (!tcb->referer[0]) return;
  // The address comes from the client and goes into an attribute, so it is escaped.
  page.addf("%s <A HREF=\"%s\">referring document</A>\n", first, html(tcb->referer).c_str());
}

void mailto_line(TCB* tcb, Page& page) {
  const std::string admin = html(tcb->server_admin ? tcb->server_admin : "");
  page.addf("at <A HREF=\"mailto:%s\"><CODE>%s</CODE></A>\n", admin.c_str(), admin.c_str());
}

// Builds and sends the reply for status, then throws, so the code after a call is not reached.
// text must not point into request_buffer, because Page empties that buffer before the text is
// copied from it. is_html says that text is already markup and goes into the page as it is.
[[noreturn]] void die_impl(int status, const char* text, bool is_html, TCB* tcb) {
  if (!text) text = "";
  // 1. An error hook may send the reply itself.
  if (g_error_hook) {
    tcb->status = status;
    snprintf(tcb->work_buffer, sizeof tcb->work_buffer, "%s", text);
    if (g_error_hook(tcb)) {
      nflush(tcb);
      tcb->log_it = 1;
      end_transaction();
    }
  }
  // 2. The page collects in request_buffer.
  Page page(tcb);
  const std::string msg = is_html ? std::string(text) : html(text);
  const bool h09 = tcb->http09 != 0;

  // 3. By status.
  switch (status) {
    case 204:
      tcb->status = 204;
      if (!h09) {
        send_status_line(tcb, "204 No Content", 0);
        send_extra_headers(tcb);
      }
      break;
    case 302: {
      g_counters->redirections++;
      tcb->status = 302;
      // A Location is one header line, whatever the text holds.
      std::string where(text, strcspn(text, "\r\n"));
      if (!h09) {
        send_status_line(tcb, "302 Moved Temporarily", tcb->keep_alive ? 0 : 1);
        nputs("Location: ", tcb);
        nputs(where.c_str(), tcb);
        nputs("\r\n", tcb);
        // A kept connection gets the headers alone, with a length of 0; the page with the link is
        // made when the connection is to close.
        if (!tcb->keep_alive) nputs("Content-type: text/html\r\n", tcb);
        send_extra_headers(tcb);
      }
      if (!tcb->keep_alive) {
        page.start("Document Moved");
        page.addf("This document has moved <A HREF=\"%s\">here</A>.<P>\n", html(where.c_str()).c_str());
      }
      break;
    }
    case 304:
      tcb->status = 304;
      g_counters->use_cache++;
      if (tcb->keep_alive) {
        if (!h09) {
          send_status_line(tcb, "304 Not modified", 0);
          send_extra_headers(tcb);
        }
      } else {
        if (!h09) {
          send_status_line(tcb, "304 Not modified", 1);
          nputs("Content-type: text/html\r\n", tcb);
          send_extra_headers(tcb);
        }
        page.start("304 Not modified");
        page.add("The document has not been modified, you can use your local copy.");
      }
      break;
    case 400:
      error_start(tcb, 400, "400 Bad Request", page);
      page.add("Request cannot be handled by the server.<P>\n");
      page.addf("Reason: %s<P>\n", msg.c_str());
      break;
    case 401:
      tcb->status = 401;
      g_counters->failed_requests++;
      g_counters->auth_required++;
      if (!h09) {
        send_status_line(tcb, "401 Access Denied", 0);
        send_extra_headers(tcb);
      }
      page.start("Access Denied");
      page.add("Authentication failed or was missing.\r\n");
      break;
    case 403:
      error_start(tcb, 403, "403 Forbidden", page);
      page.addf("%s<P>\n", msg.c_str());
      break;
    case 404:
      error_start(tcb, 404, "404 Not Found", page);
      page.addf("The requested URL was not found on this server:<P><CODE>%s</CODE><P>\n", msg.c_str());
      if (tcb->referer[0]) {
        referer_lines(tcb, page, "Please return to the");
        page.add(" and note the hypertext link that led you here.<P>\n");
      }
      break;
    case 6992:  // memory ran out: no page of its own, answered as a server error
    case 500:
      error_start(tcb, 500, "500 Server Error", page);
      // The log takes the raw text, not the HTML form in msg; log_error escapes line ends itself.
      log_error(text);
      report_event(kEventServerError, {text, tcb->remote_host ? tcb->remote_host : "",
                                       tcb->request_line});
      page.add("The server encountered an error\n");
      page.add("and was unable to complete your\n");
      page.add("request.<P>\n");
      page.addf("Message: <CODE>%s</CODE><P>\n", msg.c_str());
      page.add("Please contact the server administrator\n");
      mailto_line(tcb, page);
      page.add("and inform them of the time the error occured, plus\n");
      page.add("anything you know of that may have caused the error.<P>\n");
      if (tcb->referer[0]) {
        referer_lines(tcb, page, "Also, please return to the");
        page.add("and note the hypertext link that led you here.<P>\n");
      }
      break;
    case 501:
      error_start(tcb, 501, "501 Not Implemented", page);
      page.addf("Cannot do %s with this URL <code>%s</code>.<P>\n", msg.c_str(), html(tcb->url).c_str());
      page.add("Most likely, this was an attempt to execute a CGI program\n");
      page.add("located in an area not configured to hold executable CGI\n");
      page.add("programs. Please contact the server administrator\n");
      mailto_line(tcb, page);
      page.add("to correct the problem. Please save this error message.\n");
      if (tcb->referer[0]) {
        referer_lines(tcb, page, "Also, please return to the");
        page.add("and note the hypertext link that led you here.<P>\n");
      }
      break;
    // An internal code for a step of the NTLM exchange: the client sees 401, and text goes out
    // after the scheme name, cut at the first line end so that it stays one header line.
    // keep_alive is left alone because NTLM authenticates a connection, which has to outlast the
    // exchange.
    case 1401:
      tcb->status = 401;
      if (!h09) {
        send_status_line(tcb, "401 Access Denied", 0);
        nputs("WWW-Authenticate: NTLM ", tcb);
        nputs(std::string(text, strcspn(text, "\r\n")).c_str(), tcb);
        nputs("\r\n", tcb);
      }
      break;
    default: {
      // Codes of extension modules: a bare status line, no page.
      tcb->keep_alive = 0;
      tcb->status = status;
      if (!h09) {
        char line[32];
        snprintf(line, sizeof line, "%d", status);
        send_status_line(tcb, line, 1);
        send_extra_headers(tcb);
      }
      break;
    }
  }

  // 4.-6.
  if (page.len > 0 && !tcb->head_only) page.finish();
  // Taken before the final flush, so the service time that log_transaction derives from it leaves
  // out the wait for a slow client there.
  tcb->time_end = file_time_now();
  if (!h09) {
    char cl[48];
    // The length is known only now that the page is complete; the empty line after it ends the
    // header block.
    snprintf(cl, sizeof cl, "Content-length: %ld\r\n\r\n", static_cast<long>(page.len));
    nputs(cl, tcb);
  }
  if (tcb->head_only) {
    // Marks a reply without a body: log_transaction leaves it out of the byte counter, and the
    // access line shows 0.
    tcb->bytes_sent = -1;
  } else {
    tcb->bytes_sent = 0;
    if (page.len > 0) nwrite(tcb->request_buffer, page.len, tcb);
  }
  nflush(tcb);
  tcb->log_it = 1;
  end_transaction();
}

}  // namespace

// ---------------------------------------------------------------------------

void end_transaction() { throw ServerException(kTransactionEnd); }
// Like end_transaction it works by throwing, so destructors run on the way out; when open_log
// fails, that releases the log lock held by open_logs.
void raise_fatal() { throw ServerException(kFatalError); }

unsigned trace_flags() { return g_config.trace_flags; }

// Writes whatever the trace flags say; where a message is optional, the caller asks tracing()
// first.
void trace(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
}

void open_logs() {
  std::lock_guard<std::shared_mutex> lock(g_log_lock);
  if (!g_config.transfer_log.empty()) g_main_access = open_log(g_config.transfer_log, "access");
  if (!g_config.error_log.empty()) g_error_log = open_log(g_config.error_log, "error");
  for (const ConfigPair& p : g_config.identities.access_logs)
    if (!p.name.empty()) open_log(p.name, "access");
}

// The system may give the closed numbers to other files, so a handle fetched earlier must not be
// used after this.
void close_logs() {
  std::lock_guard<std::shared_mutex> lock(g_log_lock);
  for (const LogFile& f : g_logs) close(f.fd);
  g_logs.clear();
  g_main_access = -1;
  g_error_log = -1;
}

// Looks among the logs that open_logs has opened and opens none itself; -1 is also the value by
// which log_transaction knows that there is no log.
int access_log_handle(const char* path) {
  std::shared_lock<std::shared_mutex> lock(g_log_lock);
  for (const LogFile& f : g_logs)
    if (f.path == path) return f.fd;
  return -1;
}

int main_access_log() { return g_main_access; }
int error_log_handle() { return g_error_log; }

size_t format_access_line(TCB* tcb, char* out, size_t size) {
  char when[64];
  char bytes[24];
  if (tcb->bytes_sent == -1)
    strcpy(bytes, "0");
  else
    snprintf(bytes, sizeof bytes, "%d", tcb->bytes_sent);
  const char* host = tcb->remote_host ? tcb->remote_host : "";
  const char* server = tcb->server_name ? tcb->server_name : "";
  const unsigned format = g_config.win_log_format;
  int n;
  // The low four bits choose the layout: 1 is tab-separated, 2 is the common layout with referer
  // and user agent added, any other value the common layout alone. Bit 0x10 adds the query to the
  // tab-separated layout, so 0x11 logs both path and query.
  if ((format & 0xF) == 1) {
    log_time_windows(when);
    std::string url = esc(tcb->url);
    if ((format & 0x10) && tcb->query_string[0]) url += "?" + esc(tcb->query_string);
    // The last field is the elapsed milliseconds. The unsigned subtraction holds across a wrap of
    // the tick count: a start at 4,294,967,290 and an end at 10 give 16.
    n = snprintf(out, size, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%d\t%s\t%d\r\n", when,
                 esc(host).c_str(), esc(server).c_str(), esc(tcb->auth_realm).c_str(),
                 esc(tcb->auth_user).c_str(), esc(tcb->method).c_str(), url.c_str(),
                 esc(tcb->referer).c_str(), esc(tcb->from).c_str(), esc(tcb->user_agent).c_str(),
                 tcb->status, bytes, static_cast<int>(tcb_ticks() - tcb->start_ticks));
  } else {
    log_time_common(when);
    // Room for each character of the user name to grow into a three-character escape; a lone dash
    // stands for no user.
    char user[3 * 64 + 1] = "-";
    if (tcb->auth_user[0]) {
      snprintf(user, sizeof user, "%s", tcb->auth_user);
      escape_url(user, tcb);
    }
    n = snprintf(out, size, "%s %s %s [%s] \"%s\" %d %s", host, server, user, when,
                 tcb->request_line, tcb->status, bytes);
    // The rest is added only if the first part fitted; otherwise out + n would lie past the buffer
    // and the remaining size would wrap to a huge number.
    if (n >= 0 && static_cast<size_t>(n) < size) {
      if ((format & 0xF) == 2)
        n += snprintf(out + n, size - static_cast<size_t>(n), " \"%s\" \"%s\"\r\n",
                      esc(tcb->referer).c_str(), esc(tcb->user_agent).c_str());
      else
        n += snprintf(out + n, size - static_cast<size_t>(n), "\r\n");
    }
  }
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= size) {
    // Over-long lines keep their line end.
    n = static_cast<int>(size - 1);
    if (size >= 3) {
      out[size - 3] = '\r';
      out[size - 2] = '\n';
    }
    out[size - 1] = '\0';
  }
  return static_cast<size_t>(n);
}

void log_transaction(TCB* tcb) {
  if (!tcb->log_it) return;
  // -1 stands for no count; cast to unsigned it would add 4,294,967,295.
  if (tcb->bytes_sent != -1) g_counters->bytes_written.add(static_cast<uint32_t>(tcb->bytes_sent));
  if (tcb->bytes_received != -1) g_counters->bytes_read.add(static_cast<uint32_t>(tcb->bytes_received));
  const FileTime now = file_time_now();
  if (now > tcb->time_start && tcb->time_start) g_counters->transaction_time.add(now - tcb->time_start);
  if (tcb->time_end > tcb->time_request && tcb->time_request)
    g_counters->service_time.add(tcb->time_end - tcb->time_request);
  // The thread's CPU time is cumulative: count what this request added.
  thread_local uint64_t last_cpu = 0;
  const uint64_t cpu = thread_cpu_time();
  if (cpu > last_cpu) g_counters->transaction_cpu_time.add(cpu - last_cpu);
  last_cpu = cpu;

  if (g_logging_hook && g_logging_hook(tcb) == 0) return;
  if (tcb->access_log == -1) return;

  char line[16384];
  const size_t len = format_access_line(tcb, line, sizeof line);
  {
    // The block ends the shared lock before a cycle asks for the exclusive one; a thread that
    // asked while still sharing it would wait for itself.
    std::shared_lock<std::shared_mutex> lock(g_log_lock);
    write_all(tcb->access_log, line, len);
    if (g_config.trace_flags) fdatasync(tcb->access_log);
  }
  if (g_config.cycle_size) {
    // cycle_size counts whole kilobytes: with 1,024 a file of 1,048,575 bytes is not yet full and
    // one of 1,048,576 is. The first test spares most requests the exclusive lock.
    auto full = [&] {
      struct stat st;
      return fstat(tcb->access_log, &st) == 0 &&
             static_cast<uint64_t>(st.st_size) / 1024 >= g_config.cycle_size;
    };
    if (!full()) return;
    std::lock_guard<std::shared_mutex> lock(g_log_lock);
    if (full()) {  // not cycled meanwhile by another worker
      for (LogFile& f : g_logs)
        if (f.fd == tcb->access_log) {
          cycle_one(f);
          break;
        }
    }
  }
}

void log_error(const char* text) {
  g_counters->logged_errors++;
  if (g_error_log < 0) return;
  char when[64];
  log_time_common(when);
  char body[8192];
  copy_escaped(body, sizeof body, text);
  // The longest body has 8,191 characters, the time at most 63, and brackets, space and line end
  // take 5, which makes 8,259.
  char line[8300];
  const int n = snprintf(line, sizeof line, "[%s] %s\r\n", when, body);
  std::shared_lock<std::shared_mutex> lock(g_log_lock);
  // Asked again under the lock, as close_logs may have closed the log since the first test.
  if (g_error_log < 0) return;
  write_all(g_error_log, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  if (g_config.trace_flags) fdatasync(g_error_log);
}

void log_errorf(const char* format, ...) {
  char text[8192];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  log_error(text);
}

// tcb may be null, for a failure outside a request; host and referer are then empty.
void log_access_failure(const char* reason, const char* url_or_path, TCB* tcb) {
  log_errorf("Access to %s failed for %s, reason: %s, referer: %s", url_or_path,
             tcb && tcb->remote_host ? tcb->remote_host : "", reason, tcb ? tcb->referer : "");
}

void cycled_log_name(const char* path, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  // Searched from the last slash on, so that a dot in a folder name is not taken for an extension.
  // The file access.log becomes access-YYYYMMDD-1.log, and the next one that day ends in -2.log.
  const char* dot = strrchr(slash ? slash : path, '.');
  const std::string base = dot ? std::string(path, static_cast<size_t>(dot - path)) : path;
  const char* ext = dot ? dot + 1 : nullptr;
  const time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  for (int n = 1;; ++n) {
    // Without an extension the name simply ends after the number.
    if (ext)
      snprintf(out, size, "%s-%04d%02d%02d-%d.%s", base.c_str(), tm.tm_year + 1900, tm.tm_mon + 1,
               tm.tm_mday, n, ext);
    else
      snprintf(out, size, "%s-%04d%02d%02d-%d", base.c_str(), tm.tm_year + 1900, tm.tm_mon + 1,
               tm.tm_mday, n);
    if (access(out, F_OK) != 0) return;
  }
}

// Bit 1 of mask cycles the access logs and bit 2 the error log. A file that serves as both has one
// entry and follows bit 2. However many access logs are cycled, one event reports them.
void cycle_logs(int mask) {
  std::lock_guard<std::shared_mutex> lock(g_log_lock);
  if (g_error_log < 0) mask &= ~2;
  bool access_cycled = false;
  for (LogFile& f : g_logs) {
    if (f.fd == g_error_log) {
      if (mask & 2) {
        cycle_one(f);
        report_event(kEventErrorLogCycled);
      }
    } else if (mask & 1) {
      cycle_one(f);
      access_cycled = true;
    }
  }
  if (access_cycled) report_event(kEventAccessLogsCycled);
}

// The next local time at which logs are due, or 0 for an interval that is not known. Intervals 1
// to 24 mean a daily hour, one less than the number: 3 is 02:00, and at 02:30 that is tomorrow's.
// 25 is the coming Sunday at midnight, 26 the first day of next month.
int64_t next_cycle_time(int interval, int64_t now) {
  const time_t t = static_cast<time_t>(now);
  struct tm tm;
  localtime_r(&t, &tm);
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // Lets mktime work out whether summer time applies on the target day, which may differ from
  // today.
  tm.tm_isdst = -1;
  if (interval == 25) {
    // On a Wednesday (3) this adds 4 days, on a Sunday (0) a full week. Days and months past their
    // end are carried over by mktime.
    tm.tm_mday += 7 - tm.tm_wday;
    tm.tm_hour = 0;
  } else if (interval == 26) {
    tm.tm_mday = 1;
    tm.tm_mon += 1;
    tm.tm_hour = 0;
  } else if (interval >= 1 && interval <= 24) {
    const int hour = interval - 1;
    if (tm.tm_hour >= hour) tm.tm_mday += 1;
    tm.tm_hour = hour;
  } else {
    return 0;
  }
  return static_cast<int64_t>(mktime(&tm));
}

// Has to be called regularly. The first call only sets the due time; a later one past it posts the
// request and counts on from now, so several missed times lead to one cycle.
void cycle_timer() {
  const int interval = static_cast<int>(g_config.cycle_interval);
  if (!interval) return;
  const int64_t now = time(nullptr);
  if (!g_next_cycle) g_next_cycle = next_cycle_time(interval, now);
  if (g_next_cycle && now > g_next_cycle) {
    post_control_message(CTL_CYCLE_LOGS, 1);
    g_next_cycle = next_cycle_time(interval, now);
  }
}

// Needed when the interval changes, because the stored time was worked out from the old one; the
// next cycle_timer call computes it afresh.
void forget_cycle_time() { g_next_cycle = 0; }

void set_logging_hook(TcbHook hook) { g_logging_hook = hook; }
void set_error_hook(TcbHook hook) { g_error_hook = hook; }

// Returns the length written without the terminator. Longer results are cut to size - 1 bytes, and
// with size 0 out is not touched.
size_t html_escape(const char* text, char* out, size_t size) {
  const std::string s = html(text);
  if (size == 0) return 0;
  const size_t n = s.size() < size ? s.size() : size - 1;
  memcpy(out, s.data(), n);
  out[n] = '\0';
  return n;
}

void die(int status, const char* text, TCB* tcb) { die_impl(status, text, false, tcb); }
// The caller escapes whatever it puts into html_text. Redirects and the NTLM step treat the text
// alike in both functions.
void die_html(int status, const char* html_text, TCB* tcb) { die_impl(status, html_text, true, tcb); }
