// The print-system interface: everything the plotter module asks of the operating system's
// print queues. The CUPS branch runs the command-line tools (macOS, Linux); the Win32 branch
// calls the spooler and is built only for Windows. Which one serves follows platform_name(),
// so tests can run the Windows and macOS logic on Linux.
//
// Thread rule: every call runs tools or spooler calls; never call with the state lock held.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// The PRINTER_INFO_2 fields the status reads. `found` is false when the queue could not be
// opened or read (then the other fields are empty / 0).
struct WinPrinterInfo {
  bool found = false;
  std::string port;          // pPortName
  long long status = 0;      // Status bits (PRINTER_STATUS_*)
  long long attributes = 0;  // Attributes bits (PRINTER_ATTRIBUTE_*)
};

class PrintSystem {
 public:
  virtual ~PrintSystem() = default;
  // Queue names in the system's order; empty on any failure (never throws).
  virtual std::vector<std::string> list_printers() = 0;
  // The queue's port or device URI; "" for an empty name or on any failure (never throws).
  virtual std::string printer_port(const std::string& name) = 0;
  // The port of every named queue (name -> port, "" when unknown), each exactly what
  // printer_port gives for it. This default looks them up one by one; the CUPS branch reads them
  // all from one `lpstat -v`.
  virtual std::map<std::string, std::string> printer_ports(const std::vector<std::string>& names);
  // Hands the bytes unchanged to the queue as one RAW job, with no time limit. Throws
  // std::runtime_error with the system's reason when the queue did not take them.
  virtual void send_raw(std::string_view data, const std::string& doc_name,
                        const std::string& printer) = 0;
  // The spooler's record of the queue (Windows only; other systems give an empty record).
  virtual WinPrinterInfo printer_info(const std::string& name) {
    (void)name;
    return {};
  }
};

// The CUPS branch (lpstat -p, lpstat -v, lp -d NAME -o raw).
std::unique_ptr<PrintSystem> make_cups_print_system();
// The Win32 spooler branch. In a build for another system there is no spooler: it lists
// nothing and a send fails with a message that says the Win32 spooler interface is needed.
std::unique_ptr<PrintSystem> make_win32_print_system();

// The branch for the current platform (the Win32 one when is_windows(), else CUPS), or what
// a test set with set_print_system_override.
std::shared_ptr<PrintSystem> print_system();
// nullptr restores the platform's own branch.
void set_print_system_override(std::shared_ptr<PrintSystem> system);

// Runs a tool with a time limit (seconds) and gives its standard output, a line break and its
// standard error; "" when it could not start or ran out of time.
std::string _run(const std::vector<std::string>& cmd, double timeout = 2.0);
// Standard output only; "" when the tool could not start or ran out of time.
std::string _run_stdout(const std::vector<std::string>& cmd, double timeout);

// A queue name may be given to a CUPS tool only when it is not empty and does not begin with
// "-" (the tool would read it as an option).
bool _safe_queue_arg(std::string_view name);

// `lpstat -p` output: the second word of every line whose first word is "printer" (the
// scheduler's own lines and continuation lines are skipped).
std::vector<std::string> _lpstat_printer_names(std::string_view out);
// `lpstat -v NAME` output: the text after the first colon, trimmed, else the whole trimmed text.
std::string _lpstat_device_uri(std::string_view out);
// The line of `lpstat -v` output that names the queue itself ("device for NAME:"), or nullopt.
std::optional<std::string> _lpstat_own_device_line(std::string_view out, std::string_view name);
// `lpstat -v` output for every queue: each listed name's own line read as _lpstat_device_uri
// reads it. A line belongs to the longest listed name it begins with ("device for a:b: ..."
// is queue a:b's, not a's). Names without a line of their own are left out.
std::map<std::string, std::string> _lpstat_device_uris(std::string_view out,
                                                       const std::vector<std::string>& names);

}  // namespace vm
