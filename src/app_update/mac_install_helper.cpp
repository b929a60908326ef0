/*
 * Holds the bash script that puts a new Vellumark in place on macOS, and the test for the team
 * identifier that script takes as its third argument. The script asks the program to quit, waits,
 * forces it if needed, installs or opens the installer, and relaunches. The two meet in the
 * script's codesign requirement, which quotes the team inside its text.
 */
#include "app_update/mac_install_helper.h"

#include <cstring>

namespace vm::app_update {

// The text starts right after the opening delimiter because #!/bin/bash must be the very first
// bytes of the script file. In the swap the old bundle is renamed to .old-PID before the staged
// one takes its place; if that second move fails, the old one is moved back. With an empty team
// nothing is copied and the image is opened.
const char* const MAC_INSTALL_HELPER = R"SH(#!/bin/bash
# Vellumark quit-and-install: started detached by Vellumark, outlives it.
installer="$1"
dest="${2:-/Applications/Vellumark.app}"
team="${3:-}"
case "$dest" in *.app) ;; *) dest="/Applications/Vellumark.app" ;; esac

sleep 0.9
osascript -e 'tell application "Vellumark" to quit' >/dev/null 2>&1

# Up to 20 looks, 0.4 s apart (8 s in all), for the program to end.
for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
  pgrep -x Vellumark >/dev/null 2>&1 || break
  sleep 0.4
done
if pgrep -x Vellumark >/dev/null 2>&1; then
  killall Vellumark >/dev/null 2>&1
  sleep 0.5
fi
if pgrep -x Vellumark >/dev/null 2>&1; then
  killall -9 Vellumark >/dev/null 2>&1
  sleep 0.3
fi

copied=0
lower=$(printf '%s' "$installer" | tr '[:upper:]' '[:lower:]')
case "$lower" in
  *.dmg)
    mnt=$(mktemp -d /tmp/vellumark-upd-XXXX 2>/dev/null)
    if [ -n "$mnt" ] &&
       hdiutil attach -nobrowse -quiet -mountpoint "$mnt" "$installer" >/dev/null 2>&1; then
      app=$(find "$mnt" -maxdepth 3 -type d -name Vellumark.app -print 2>/dev/null | head -n 1)
      # Only a bundle signed by the maker's team replaces the installed application.
      if [ -n "$app" ] && [ -n "$team" ] &&
         codesign --verify --deep --strict \
           -R="=anchor apple generic and certificate leaf[subject.OU] = \"$team\"" \
           "$app" >/dev/null 2>&1; then
        staged="$dest.new-$$"
        rm -rf "$staged" 2>/dev/null
        if ditto "$app" "$staged" >/dev/null 2>&1; then
          xattr -cr "$staged" >/dev/null 2>&1
          old="$dest.old-$$"
          if { [ ! -e "$dest" ] || mv "$dest" "$old"; } && mv "$staged" "$dest"; then
            rm -rf "$old" 2>/dev/null
            copied=1
          else
            [ -e "$old" ] && [ ! -e "$dest" ] && mv "$old" "$dest"
          fi
        fi
        rm -rf "$staged" 2>/dev/null
      fi
      hdiutil detach -force -quiet "$mnt" >/dev/null 2>&1
    fi
    # rmdir, never rm -r: an image that failed to detach is still mounted there.
    [ -n "$mnt" ] && rmdir "$mnt" 2>/dev/null
    [ "$copied" = 1 ] || open "$installer" >/dev/null 2>&1
    ;;
  *)
    open "$installer" >/dev/null 2>&1
    ;;
esac

sleep 1
open -a Vellumark >/dev/null 2>&1 || open "$dest" >/dev/null 2>&1
exit 0
)SH";

// Quotes and other signs fail, so an accepted text cannot end the quoted string in the script's
// codesign requirement. AB12CD34EF passes, ab12cd34ef does not.
bool is_team_identifier(const char* text) {
  if (text == nullptr || std::strlen(text) != 10) return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) return false;
  return true;
}

}  // namespace vm::app_update
