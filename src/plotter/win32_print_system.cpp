// The Win32 print spooler branch (built only for Windows). Queue names and ports cross the
// API as UTF-16; the program keeps them as UTF-8.
#include "plotter/print_system.h"

#include "core/win_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vm {
namespace {

// The system's text for the last error, e.g. "The printer name is invalid."
std::string last_error_text(const char* call) {
  // Read before anything else, because later calls, FormatMessageW among them, can replace the
  // thread's last error.
  DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast of &buf; LocalFree must release it. IGNORE_INSERTS leaves
  // placeholders such as %1 alone, since no arguments are passed for them.
  DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = len && buf ? narrow(buf) : std::string();
  if (buf) LocalFree(buf);
  // System messages usually end in a line break, which would otherwise land inside the exception
  // text.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  std::string out = std::string(call) + " failed (error " + std::to_string(code) + ")";
  if (!text.empty()) out += ": " + text;
  return out;
}

// Closes the printer handle on every path.
struct PrinterHandle {
  HANDLE h = nullptr;
  ~PrinterHandle() {
    if (h) ClosePrinter(h);
  }
};

// Keeps no handle between calls: printer_info and send_raw open the printer by name each time. The
// queries answer a failure with an empty or unfilled result, while send_raw throws.
class Win32PrintSystem final : public PrintSystem {
 public:
  std::vector<std::string> list_printers() override {
    std::vector<std::string> names;
    DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    // The first call passes no buffer and only reports the bytes needed; the second one fills a
    // buffer of that size.
    EnumPrintersW(flags, nullptr, 1, nullptr, 0, &needed, &count);
    if (needed == 0) return names;
    std::vector<BYTE> buf(needed);
    if (!EnumPrintersW(flags, nullptr, 1, buf.data(), needed, &needed, &count)) return names;
    // The records point to strings inside the same buffer, so each name is converted while buf is
    // alive.
    auto* info = reinterpret_cast<PRINTER_INFO_1W*>(buf.data());
    for (DWORD i = 0; i < count; ++i) {
      std::string n = narrow(info[i].pName);
      if (!n.empty()) names.push_back(n);
    }
    return names;
  }

  std::string printer_port(const std::string& name) override { return printer_info(name).port; }

  WinPrinterInfo printer_info(const std::string& name) override {
    WinPrinterInfo out;
    if (name.empty()) return out;
    std::wstring wname = widen(name);
    PrinterHandle ph;
    if (!OpenPrinterW(wname.data(), &ph.h, nullptr)) return out;
    DWORD needed = 0;
    GetPrinterW(ph.h, 2, nullptr, 0, &needed);
    if (needed == 0) return out;
    std::vector<BYTE> buf(needed);
    if (!GetPrinterW(ph.h, 2, buf.data(), needed, &needed)) return out;
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    // Set only once both the open and the read have succeeded.
    out.found = true;
    out.port = narrow(info->pPortName);
    out.status = static_cast<long long>(info->Status);
    out.attributes = static_cast<long long>(info->Attributes);
    return out;
  }

  void send_raw(std::string_view data, const std::string& doc_name,
                const std::string& printer) override {
    // WritePrinter takes its length as a DWORD, so a larger size would be cut by the cast below.
    if (data.size() > MAXDWORD) throw std::runtime_error("The cut program is too large to send.");
    // doc stores bare pointers into these strings, so they must outlive the StartDocPrinterW call.
    // The API also asks for writable text, which rules out literals.
    std::wstring wname = widen(printer);
    std::wstring wdoc = widen(doc_name);
    std::wstring wtype = L"RAW";
    PrinterHandle ph;
    if (!OpenPrinterW(wname.data(), &ph.h, nullptr))
      throw std::runtime_error(last_error_text("OpenPrinter"));
    DOC_INFO_1W doc{};
    doc.pDocName = wdoc.data();
    doc.pOutputFile = nullptr;
    doc.pDatatype = wtype.data();
    // Throwing here needs no EndDocPrinter, as no document was started; ph still closes the
    // printer.
    if (StartDocPrinterW(ph.h, 1, reinterpret_cast<LPBYTE>(&doc)) == 0)
      throw std::runtime_error(last_error_text("StartDocPrinter"));
    // Every stage that started is ended, also when a later one fails; the first failure is
    // the one reported.
    std::string failure;
    if (!StartPagePrinter(ph.h)) {
      failure = last_error_text("StartPagePrinter");
    } else {
      DWORD written = 0;
      BOOL ok = WritePrinter(ph.h, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()),
                             &written);
      // A call that succeeds may still have taken fewer bytes than asked, so the count is compared
      // as well.
      if (!ok)
        failure = last_error_text("WritePrinter");
      else if (written != data.size())
        failure = "WritePrinter wrote " + std::to_string(written) + " of " +
                  std::to_string(data.size()) + " bytes";
      // The end call stands left of && so that it runs even when a failure is already recorded.
      if (!EndPagePrinter(ph.h) && failure.empty()) failure = last_error_text("EndPagePrinter");
    }
    if (!EndDocPrinter(ph.h) && failure.empty()) failure = last_error_text("EndDocPrinter");
    if (!failure.empty()) throw std::runtime_error(failure);
  }
};

}  // namespace

std::unique_ptr<PrintSystem> make_win32_print_system() {
  return std::make_unique<Win32PrintSystem>();
}

}  // namespace vm
