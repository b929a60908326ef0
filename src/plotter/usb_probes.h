// Is the cutter on the cable? Device-URI matching and the USB probes of macOS and Linux.
//
// macOS: the CUPS USB back end lists the URIs of the USB printers plugged in now, and `ioreg`
// shows the USB tree (printer-class interfaces, serial numbers). Linux: the same back end at
// its Linux path, and sysfs (/sys/bus/usb/devices/*) in place of ioreg. A missing tool or file
// reads as nothing seen. Thread rule: the probes run tools; never hold the state lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// The macOS CUPS USB back end; run without arguments it lists the plugged-in USB printers.
inline constexpr const char* _CUPS_USB_BACKEND = "/usr/libexec/cups/backend/usb";
// The same back end where Linux distributions install it.
inline constexpr const char* _LINUX_CUPS_USB_BACKEND = "/usr/lib/cups/backend/usb";
// Where Linux shows its USB devices and interfaces.
inline constexpr const char* _LINUX_SYSFS_USB = "/sys/bus/usb/devices";

// The comparison key of a device URI: unquoted, lower case, the URI word of a longer line, no
// query, no trailing slashes.
std::string _uri_key(std::string_view uri);
// The queue's URI key equals, or contains or is contained in, the key of some live URI.
bool _uri_matches(std::string_view uri, const std::vector<std::string>& live);
// The first serial= parameter after a "?" or "&", percent-decoded and trimmed; "" when none.
std::string _uri_serial(std::string_view uri);

// The usb:// words of the back end's listing (comment and empty lines skipped), in order.
std::vector<std::string> _usb_backend_uris(std::string_view listing);
// ioreg output shows a printer-class interface ("bInterfaceClass" = 7), USB printing support
// or a hint word.
bool _ioreg_shows_printer(std::string_view ioreg);
// The serial occurs in the text, as it stands (lower case, trimmed) or in compact form (only
// a-z and 0-9 kept on both sides).
bool _text_has_serial(std::string_view text, std::string_view serial);

// The back end this platform runs (macOS or Linux path), or the one a test set.
std::string _usb_backend_path();
void set_usb_backend_override(std::string path);  // "" restores the platform's path
// The ioreg command line, or the one a test set (a tool that prints recorded output).
std::vector<std::string> _ioreg_command();
void set_ioreg_command_override(std::vector<std::string> cmd);  // {} restores ioreg
// The sysfs USB device folder, or the one a test set.
std::filesystem::path _sysfs_usb_root();
void set_sysfs_usb_root_override(std::filesystem::path root);  // {} restores /sys/bus/usb/devices

// True when the back end file exists and may be run by this user (on Debian it is root's only).
bool _usb_backend_runnable();
// The device URIs of the USB printers plugged in now (empty when the back end is missing).
std::vector<std::string> _mac_live_usb_uris();
// macOS: a USB printer-class device is attached, by ioreg.
bool _mac_usb_printer_present();
// macOS: ioreg shows the serial.
bool _mac_ioreg_has_serial(std::string_view serial);
// Linux: some interface under sysfs has class 07 (printer).
bool _linux_usb_printer_present();
// Linux: some device under sysfs carries the serial.
bool _linux_usb_has_serial(std::string_view serial);

// The platform's forms of the two checks above (macOS: ioreg; any other system: sysfs).
bool _usb_printer_present();
bool _usb_serial_seen(std::string_view serial);

}  // namespace vm
