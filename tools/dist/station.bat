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
rem and Enter instead to finish; the end of the input finishes too. Every
rem run adds its line to station-log.jsonl in this folder.
rem Exit code: 0 when every unit run succeeded (or none was run), 1 when
rem any did not, 2 for a bad command line or no single program beside it.
rem Started by a double click, it waits for a key before its window closes.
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

rem Started by a double click, cmd runs "cmd /c" with this script, and the
rem window goes when the script ends: the table would go with it. From a
rem prompt the command line is the prompt's own and names no script. (The
rem quotes go first; %%-substitution, which Wine's cmd has too, in place of
rem !-substitution, which it has not.)
set "own_window="
set "started_by=%CMDCMDLINE%"
if not defined started_by goto started
set "started_by=%started_by:"=%"
call set "without_script=%%started_by:%~nx0=%%"
set "without_c=%started_by:/c =%"
if /i not "%without_script%"=="%started_by%" if /i not "%without_c%"=="%started_by%" set "own_window=1"
:started

set "program="
if exist Brannic.exe set "program=Brannic.exe"
if exist Zelvane.exe (
    if defined program (
        echo station: both Brannic.exe and Zelvane.exe are here; keep one program per folder.
        set "status=2"
        goto finish
    )
    set "program=Zelvane.exe"
)
if not defined program (
    echo station: neither Brannic.exe nor Zelvane.exe is in !CD!.
    set "status=2"
    goto finish
)

set "older="
if "%~1"=="--allow-older" (
    if not "%program%"=="Zelvane.exe" (
        echo station: --allow-older is for Zelvane.exe only.
        set "status=2"
        goto finish
    )
    set "older= --allow-older"
    shift
)
if not "%~1"=="" (
    echo station: unknown argument "%~1". Usage: station.bat [--allow-older]
    set "status=2"
    goto finish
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
rem A mark nobody types: set /p leaves the answer as it was when it reads
rem nothing, which is the end of the input (and, in Windows' own cmd, also an
rem Enter on an empty line: told apart below).
set "answer=?nothing read?"
set /p "answer=Attach unit %unit% and press Enter (q and Enter to finish): "
echo.
if "!answer!"=="?nothing read?" call :empty_or_ended
if "!answer!"=="?nothing read?" (
    echo Station: the input has ended; no more units.
    goto table
)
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
set "status=1"
if %succeeded%==%units% set "status=0"

:finish
rem A window of its own is kept until a key is pressed (at the end of the
rem input that is at once), so that its last lines can be read.
if defined own_window (
    echo.
    echo Press a key to close this window.
    pause >nul
)
exit /b %status%

rem :empty_or_ended empties the answer when nothing was read from the
rem keyboard, where the input cannot end: an Enter on an empty line. The
rem keyboard is the console, and timeout refuses to run with its input
rem redirected. (Wine's cmd, which has no timeout, empties the answer
rem itself on an empty line.)
:empty_or_ended
timeout /t 0 >nul 2>&1
if not errorlevel 1 set "answer="
goto :eof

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
