#!/bin/sh
# wine_prefix.sh DIR win10|win81|win32
# Makes a fresh wine prefix in DIR for the launcher and shim tests: 64-bit
# set to Windows 10 or 8.1, or 32-bit (WINEARCH=win32) set to Windows 10 (a
# fresh prefix reports Windows 7). When wine cannot start a program at all
# on this machine, DIR/unusable tells why and the tests skip with that
# reason; any other failure fails the set-up.
set -u
dir=$1
kind=$2
# A server left by an earlier run would keep the old prefix's files open.
[ -d "$dir" ] && WINEPREFIX="$dir" wineserver -k 2>/dev/null
rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
export WINEPREFIX="$dir" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
case $kind in
  win32) export WINEARCH=win32 version=win10 ;;
  win81) export WINEARCH=win64 version=win81 ;;
  *) export WINEARCH=win64 version=win10 ;;
esac
step() {
  timeout 240 "$@" >"$dir.log" 2>&1 && return 0
  echo "wine_prefix: '$*' failed:" >&2
  cat "$dir.log" >&2
  return 1
}
if ! step wineboot -i; then
  # Can wine run anything here?
  if ! timeout 120 wine cmd /c exit 0 >"$dir.probe" 2>&1; then
    mkdir -p "$dir"
    { echo "wine cannot start a program here:"; tail -5 "$dir.probe"; } >"$dir/unusable"
    cat "$dir/unusable" >&2
    exit 0
  fi
  exit 1
fi
step wine winecfg -v "$version" || exit 1
# Only these calls are traced under WINEDEBUG=+relay.
step wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /f \
  /d 'user32.MessageBoxW;kernel32.GetModuleHandleW;kernel32.LoadLibraryW;kernel32.GetProcAddress;kernel32.MoveFileExW;kernel32.CreateProcessW;crypt32.CryptProtectData;crypt32.CryptUnprotectData' || exit 1
# Message boxes in the CJK font.
for face in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "Segoe UI" "Microsoft Sans Serif"; do
  step wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$face" /t REG_SZ \
    /d "Noto Sans CJK SC" /f || exit 1
done
step wineserver -w || exit 1
rm -f "$dir.log" "$dir.probe"
touch "$dir/ready"
