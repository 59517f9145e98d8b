@echo off
rem heroform's everyday jobs, from cmd. Give the game's directory as the
rem first argument or in LORD, without a backslash at the end:
rem   examples.cmd "C:\My Games\LORD"
rem (a backslash just before the closing quote makes the quote part of the
rem name). chcp 65001 makes the console, and so heroform's names, UTF-8.
rem Each step that fails ends the script with heroform's exit code.
setlocal
if not "%~1"=="" set "LORD=%~1"
if "%LORD%"=="" set "LORD=C:\LORD"

echo Every account: number, name, level
heroform --list "%LORD%"
if errorlevel 1 exit /b %errorlevel%
echo.
echo Name and gold of account 0
heroform --get Name,GoldInBank "%LORD%" 0
if errorlevel 1 exit /b %errorlevel%
echo.
echo A hundred gold for every account, under one lock, shown first with -n
heroform -n --set GoldInBank+=100 "%LORD%" all
if errorlevel 1 exit /b %errorlevel%
heroform --set GoldInBank+=100 "%LORD%" all
if errorlevel 1 exit /b %errorlevel%
echo.
echo Account 0 through its text file: R writes heroform.1, W reads it back
heroform R 1 0 "%LORD%"
if errorlevel 1 exit /b %errorlevel%
type heroform.1
heroform W 1 0 "%LORD%"
if errorlevel 1 exit /b %errorlevel%
echo.
echo The players for a spreadsheet, in UTF-8 with its mark
heroform --list --csv --bom --fields Name,Level,GoldInBank "%LORD%" > players.csv
if errorlevel 1 exit /b %errorlevel%
type players.csv
