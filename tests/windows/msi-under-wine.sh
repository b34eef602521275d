#!/usr/bin/env bash
# The MSI as an administrator uses it, under Wine's msiexec in a prefix of its own: a silent
# install into a folder with a space in its name, the nightly task for a named user, a run of the
# installed kvdcopy.exe on the installed tables, a second install over tables that hold records,
# then the silent uninstall, which must keep the tables (with their records) and remove the rest.
#   msi-under-wine.sh MSI LINUX_BIN WORK
# Wine's icacls does nothing and its Task Scheduler keeps neither triggers nor actions: here the
# set-up is seen to run (the task registered under its name, its file rewritten for the folder),
# not the rights it gives.
set -euo pipefail
MSI=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
K=$(cd "$2" && pwd)/kvdtables
WORK=$3/msi
mkdir -p "$WORK"
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fail() { echo "msi-under-wine.sh: $*" >&2; exit 1; }
C=$WINEPREFIX/drive_c
DIR="$C/Hotel KVD"
TASK="$C/windows/system32/tasks/KVD Quillmere nightly copy"
MENU="$C/ProgramData/Microsoft/Windows/Start Menu/Programs/KVD - Quillmere/KVD - Quillmere.lnk"

wine msiexec /i "$MSI" /qn /l*v 'C:\install.log' 'INSTALLDIR=C:\Hotel KVD\' \
  'CLERKS=BUILTIN\Users' 'TASKUSER=HOTEL\kvdcopy' 'TASKPASSWORD=secret' ||
  { iconv -f UTF-16LE -t UTF-8 "$C/install.log" 2>/dev/null | tail -40 >&2; fail "install failed"; }
for f in kvdrnq.exe kvdcopy.exe kvdtables.exe RNQSYS.DBF FILELOG.DBF FILELOG.CDX kvd-setup.cmd \
  README-WINDOWS.txt RELINK.txt; do
  [ -f "$DIR/$f" ] || fail "not installed: $f"
done
[ -f "$MENU" ] || fail "no Start-menu entry ($MENU)"
[ -f "$TASK" ] || fail "the nightly task was not registered"
# The task's file names the folder it was installed in, not C:\KVD.
grep -qF '"C:\Hotel KVD\kvdcopy.exe" &gt;&gt; "C:\Hotel KVD\kvdcopy.log"' "$DIR/kvdcopy-nightly-here.xml" ||
  fail "the task file was not rewritten for the folder: $(grep Arguments "$DIR/kvdcopy-nightly-here.xml")"
grep -qF '<WorkingDirectory>C:\Hotel KVD</WorkingDirectory>' "$DIR/kvdcopy-nightly-here.xml" ||
  fail "the task's working folder is not the install folder"
if iconv -f UTF-16LE -t UTF-8 "$C/install.log" 2>/dev/null | grep -q secret; then
  fail "the task user's password is in the install log"
fi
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

# Installed again (a repair, an update): the tables that hold records stay as they are.
before=$(md5sum "$DIR/RNQSYS.DBF" "$DIR/FILELOG.DBF" | cut -c1-32)
wine msiexec /i "$MSI" /qn 'INSTALLDIR=C:\Hotel KVD\' REINSTALL=ALL REINSTALLMODE=vomus ||
  fail "the second install failed"
[ "$(md5sum "$DIR/RNQSYS.DBF" "$DIR/FILELOG.DBF" | cut -c1-32)" = "$before" ] ||
  fail "the second install replaced the tables"

wine msiexec /x "$MSI" /qn || fail "uninstall failed"
for f in kvdrnq.exe kvdcopy.exe kvdtables.exe kvd-setup.cmd; do
  [ ! -e "$DIR/$f" ] || fail "left after the uninstall: $f"
done
[ ! -e "$MENU" ] || fail "the Start-menu entry is left after the uninstall"
[ ! -e "$TASK" ] || fail "the nightly task is left after the uninstall"
[ "$(md5sum "$DIR/RNQSYS.DBF" "$DIR/FILELOG.DBF" | cut -c1-32)" = "$before" ] ||
  fail "the uninstall did not keep the tables as they were"
[ -f "$DIR/FILELOG.CDX" ] || fail "the uninstall removed the file log's index"
"$K" check "$DIR/FILELOG.DBF" >/dev/null || fail "the kept file log does not check clean"
echo "msi-under-wine.sh: installed silently into C:\\Hotel KVD with its Start-menu entry and task," \
  "ran, installed again over its records and uninstalled, keeping the tables"
