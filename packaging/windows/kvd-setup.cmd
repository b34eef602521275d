@echo off
rem Sets up the folder this file is in, as the installer does (an administrator may run it again
rem by hand): the clerks' group may write the tables and make the files the programs make beside
rem them (the journal, a rebuilt index, kvdcopy.log), but not change the programs; and, when a
rem user is named, the nightly copy from kvdcopy-nightly.xml, rewritten for this folder.
rem   kvd-setup.cmd GROUP [TASKUSER TASKPASSWORD]
rem   kvd-setup.cmd /remove        (removes the nightly task; the tables stay)
setlocal EnableExtensions EnableDelayedExpansion
set "TASK=KVD Quillmere nightly copy"
set "DIR=%~dp0"
set "DIR=%DIR:~0,-1%"
if /i "%~1"=="/remove" (
  schtasks /Delete /TN "%TASK%" /F >nul 2>&1
  exit /b 0
)
if "%~1"=="" (
  echo usage: kvd-setup.cmd GROUP [TASKUSER TASKPASSWORD] 1>&2
  exit /b 2
)
set "GROUP=%~1"

rem The programs and this file keep the rights they have now, so the grant below does not reach
rem them: a clerk must not be able to replace a program that others run.
rem (Each status is tested on a line of its own: "a || b" inside a block is not read alike by
rem every Command Prompt.)
for %%F in (kvdrnq.exe kvdcopy.exe kvdtables.exe kvd-setup.cmd kvdcopy-nightly.xml) do (
  if exist "%DIR%\%%F" (
    icacls "%DIR%\%%F" /inheritance:d >nul
    if errorlevel 1 exit /b 1
  )
)
rem List the folder and add files to it; change every file in it but those kept above.
icacls "%DIR%" /grant "%GROUP%:(RX,WD)" >nul
if errorlevel 1 exit /b 1
icacls "%DIR%" /grant "%GROUP%:(OI)(IO)M" >nul
if errorlevel 1 exit /b 1
for %%F in (RNQSYS.DBF FILELOG.DBF FILELOG.CDX) do (
  if exist "%DIR%\%%F" (
    icacls "%DIR%\%%F" /grant "%GROUP%:M" >nul
    if errorlevel 1 exit /b 1
  )
)

if "%~2"=="" exit /b 0
rem The task of kvdcopy-nightly.xml for this folder instead of C:\KVD; the package writes one
rem echo line for each line of that file here (scripts/package-windows.sh).
set "XML=%DIR%\kvdcopy-nightly-here.xml"
type nul >"%XML%"
if errorlevel 1 exit /b 1
rem @TASK_XML@
schtasks /Create /TN "%TASK%" /XML "%XML%" /RU "%~2" /RP "%~3" /F >nul
if errorlevel 1 exit /b 1
exit /b 0
