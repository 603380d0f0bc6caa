@echo off
rem station.bat: updates units one after the other with the program that
rem stands beside this script (Brannic.exe or Zelvane.exe), each run
rem unattended, and prints a table of the outcomes at the end.
rem
rem   station.bat                  one update per unit
rem   station.bat --allow-older    Zelvane only: also install over a newer
rem                                firmware on the unit
rem
rem For each unit it asks: attach the unit, press Enter. Type q (or end)
rem and Enter instead to finish. Every run adds its line to
rem station-log.jsonl in this folder.
rem Exit code: 0 when every unit run succeeded (or none was run), 1 when
rem any did not, 2 for a bad command line or no single program beside it.
rem
rem The program's exit code is read from %ERRORLEVEL% right after
rem "start /wait", which waits for the windowed program and hands its exit
rem code on. Only exit code 0 is ever counted as success.

rem The bundle's folder, entered before delayed expansion could eat a "!" in
rem its name; the outer setlocal gives the caller's folder back at the end.
setlocal EnableExtensions DisableDelayedExpansion
cd /d "%~dp0"
setlocal EnableExtensions EnableDelayedExpansion
rem A variable of that name would hide the real exit code.
set "ERRORLEVEL="

set "program="
if exist Brannic.exe set "program=Brannic.exe"
if exist Zelvane.exe (
    if defined program (
        echo station: both Brannic.exe and Zelvane.exe are here; keep one program per folder.
        exit /b 2
    )
    set "program=Zelvane.exe"
)
if not defined program (
    echo station: neither Brannic.exe nor Zelvane.exe is in !CD!.
    exit /b 2
)

set "older="
if "%~1"=="--allow-older" (
    if not "%program%"=="Zelvane.exe" (
        echo station: --allow-older is for Zelvane.exe only.
        exit /b 2
    )
    set "older= --allow-older"
    shift
)
if not "%~1"=="" (
    echo station: unknown argument "%~1". Usage: station.bat [--allow-older]
    exit /b 2
)

set "log=station-log.jsonl"
rem What every unit is given, by the first digits of its SHA-256 (the log's
rem imageSha256 or firmwareSha256), from the bundle's VERSIONS.txt.
set "given=unknown"
rem (No findstr: Wine's finds nothing. No line of it starts with a quote.)
if exist VERSIONS.txt for /f "usebackq tokens=1,5" %%a in ("VERSIONS.txt") do if "%%a"=="Given" set "given=%%b"
set "given=%given:~0,8%"
echo Station: %program% updates one unit after another; the log is !CD!\%log%.
set /a units=0, succeeded=0, another=0

:next_unit
set /a unit=units+1
echo.
set "answer="
set /p "answer=Attach unit %unit% and press Enter (q and Enter to finish): "
echo.
if /i "!answer!"=="q" goto table
if /i "!answer!"=="end" goto table
if not "!answer!"=="" (
    echo Type nothing and press Enter to update unit %unit%, or type q to finish.
    goto next_unit
)
echo Unit %unit%: %program% --unattended --log %log%%older%
rem Set to a code no program gives, so that a start that failed cannot
rem leave an earlier run's 0 behind.
cmd /d /c exit 255
start "" /wait "%program%" --unattended --log "%log%"%older%
set "code_%unit%=%ERRORLEVEL%"
set /a units=unit
call :outcome !code_%unit%!
echo Unit %unit%: exit code !code_%unit%!, %outcome%
if "!code_%unit%!"=="0" set /a succeeded+=1
if "!code_%unit%!"=="1" set /a another+=1
goto next_unit

:table
echo Station run of %program%, given %given%, %units% units (log: %log%)
echo.
echo Unit  Exit code  Outcome
echo ----  ---------  ----------------------
set /a row=0
:table_row
if %row% geq %units% goto summary
set /a row+=1
call :print_row %row%
goto table_row

:summary
set /a other=units-succeeded-another
echo.
echo Succeeded: %succeeded% of %units%; need another run: %another%; other outcomes: %other%.
if %succeeded%==%units% exit /b 0
exit /b 1

rem :print_row N prints unit N's line of the table.
:print_row
set "code=!code_%1!"
call :outcome %code%
set "cell_unit=    %1"
set "cell_code=         %code%"
echo %cell_unit:~-4%  %cell_code:~-9%  %outcome%
goto :eof

rem :outcome CODE sets outcome to the name the log gives that exit code.
:outcome
set "outcome=unknown (no outcome of the programs has exit code %1)"
if "%1"=="0" set "outcome=success"
if "%1"=="1" set "outcome=unit-needs-another-run"
if "%1"=="2" set "outcome=bad-command-line"
if "%1"=="3" set "outcome=no-device"
if "%1"=="4" set "outcome=no-image-or-firmware"
if "%1"=="5" set "outcome=refused"
if "%1"=="6" set "outcome=log-not-written"
goto :eof
