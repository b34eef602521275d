#!/usr/bin/env bash
# The MSI as an administrator uses it, under Wine's msiexec in a prefix of its own: a silent
# install into a folder with a space in its name, a run of the installed kvdcopy.exe on the
# installed tables, the nightly task's file written for that folder, the silent uninstall, which
# must keep the tables (with their records) and remove the rest, and an install again over the
# kept tables, which must leave them as they are.
#   msi-under-wine.sh MSI LINUX_BIN WORK
# What Wine cannot show: its icacls does nothing (the set-up is seen to run, not the rights it
# gives), and its schtasks refuses /RU, so the task itself is not registered here: the install
# runs without TASKUSER and the task's file is checked after the installed kvd-setup.cmd ran.
set -euo pipefail
MSI=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
K=$(cd "$2" && pwd)/kvdtables
WORK=$3/msi
mkdir -p "$WORK"
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fail() { echo "msi-under-wine.sh: $*" >&2; exit 1; }
C=$WINEPREFIX/drive_c
DIR="$C/Hotel KVD"
# Windows puts a per-machine install's entry into every user's Start menu (ProgramData); Wine's
# msiexec puts it into the installing user's.
MENUS=("$C/ProgramData/Microsoft/Windows/Start Menu/Programs/KVD - Quillmere/KVD - Quillmere.lnk"
  "$C/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/KVD - Quillmere/KVD - Quillmere.lnk")
menu() { for m in "${MENUS[@]}"; do [ -f "$m" ] && echo "$m"; done; true; }

wine msiexec /i "$MSI" /qn /l*v 'C:\install.log' 'INSTALLDIR=C:\Hotel KVD\' \
  'CLERKS=BUILTIN\Users' ||
  { tr -d "\\0" <"$C/install.log" | tail -40 >&2; fail "install failed"; }
for f in kvdrnq.exe kvdcopy.exe kvdtables.exe RNQSYS.DBF FILELOG.DBF FILELOG.CDX kvd-setup.cmd \
  README-WINDOWS.txt RELINK.txt; do
  [ -f "$DIR/$f" ] || fail "not installed: $f"
done
MENU=$(menu)
[ -n "$MENU" ] || fail "no Start-menu entry"
grep -qa 'kvdrnq.exe' "$MENU" || fail "the Start-menu entry does not start kvdrnq.exe"
tr -d '\0' <"$C/install.log" | grep -q "SetUpFolder.*Return value 1" || fail "the folder set-up did not run"
# The task's file, written by the installed kvd-setup.cmd as the MSI runs it with TASKUSER,
# names the folder it was installed in, not C:\KVD.
printf '"C:\\windows\\system32\\cmd.exe" /d /c ""C:\\Hotel KVD\\kvd-setup.cmd" "BUILTIN\\Users" "HOTEL\\kvdcopy" "secret""\r\n' \
  >"$C/task.cmd"
wine cmd /d /c 'C:\task.cmd' >/dev/null 2>&1 || true  # Wine's schtasks: "Unsupported /ru"
grep -qF '"C:\Hotel KVD\kvdcopy.exe" &gt;&gt; "C:\Hotel KVD\kvdcopy.log"' "$DIR/kvdcopy-nightly-here.xml" ||
  fail "the task file was not written for the folder: $(cat "$DIR/kvdcopy-nightly-here.xml")"
grep -qF '<WorkingDirectory>C:\Hotel KVD</WorkingDirectory>' "$DIR/kvdcopy-nightly-here.xml" ||
  fail "the task's working folder is not the install folder"
# Apart from the folder (and the comment for its readers) it is the shipped task.
diff <(sed 's/\r$//; s/^ *//' "$DIR/kvdcopy-nightly.xml" | sed '/<!--/,/-->/d' | sed 's/C:\\KVD/FOLDER/g') \
  <(sed 's/\r$//' "$DIR/kvdcopy-nightly-here.xml" | sed 's/C:\\Hotel KVD/FOLDER/g') ||
  fail "the task written for the folder differs from kvdcopy-nightly.xml"
"$K" check "$DIR/FILELOG.DBF" >/dev/null || fail "the installed file log does not check clean"

# The installed programs work on the installed tables: settings set, an extract copied.
mkdir -p "$C/src" "$C/dst"
echo '<extract/>' >"$C/src/GS000123030705.xml"
wine "$DIR/kvdcopy.exe" --set LOCCODE=QMR PMS=Corvessa 'COPYFROM=C:\src' 'COPYTO=C:\dst' \
  >"$WORK/set.out" 2>&1 || { cat "$WORK/set.out" >&2; fail "kvdcopy --set failed"; }
wine "$DIR/kvdcopy.exe" >"$WORK/copy.out" 2>&1 || { cat "$WORK/copy.out" >&2; fail "kvdcopy failed"; }
[ -f "$C/dst/GS000123030705.xml" ] || fail "the installed kvdcopy copied nothing"
records=$("$K" dump "$DIR/FILELOG.DBF" | grep -c GS000123030705.xml) || true
[ "$records" = 1 ] || fail "the installed file log holds $records records of the copy"

# Uninstalled: the programs and the entry go, the tables stay with their records.
before=$(md5sum "$DIR/RNQSYS.DBF" "$DIR/FILELOG.DBF" | cut -c1-32)
uninstalled() {
  wine msiexec /x "$MSI" /qn || fail "uninstall failed"
  for f in kvdrnq.exe kvdcopy.exe kvdtables.exe kvd-setup.cmd; do
    [ ! -e "$DIR/$f" ] || fail "left after the uninstall: $f"
  done
  [ -z "$(menu)" ] || fail "the Start-menu entry is left after the uninstall"
  [ "$(md5sum "$DIR/RNQSYS.DBF" "$DIR/FILELOG.DBF" | cut -c1-32)" = "$before" ] ||
    fail "the uninstall did not keep the tables as they were"
  [ -f "$DIR/FILELOG.CDX" ] || fail "the uninstall removed the file log's index"
  "$K" check "$DIR/FILELOG.DBF" >/dev/null || fail "the kept file log does not check clean"
}
uninstalled
# Installed again over the kept tables: they stay as they are, records and all.
wine msiexec /i "$MSI" /qn 'INSTALLDIR=C:\Hotel KVD\' || fail "the install over kept tables failed"
[ -f "$DIR/kvdrnq.exe" ] || fail "the install over kept tables installed no window"
[ "$(md5sum "$DIR/RNQSYS.DBF" "$DIR/FILELOG.DBF" | cut -c1-32)" = "$before" ] ||
  fail "the install over kept tables replaced them"
uninstalled
echo "msi-under-wine.sh: installed silently into C:\\Hotel KVD with its Start-menu entry, wrote" \
  "its task, ran, uninstalled keeping the tables, installed over them and uninstalled again"
