@echo off
rem heroform's everyday jobs, from cmd. Give the game's directory as the
rem first argument or in LORD, without a backslash at the end:
rem   examples.cmd "C:\My Games\LORD"
rem (a backslash just before the closing quote makes the quote part of the
rem name). chcp 65001 makes the console, and so heroform's names, UTF-8.
setlocal
if not "%~1"=="" set "LORD=%~1"
if "%LORD%"=="" set "LORD=C:\LORD"

echo Every account: number, name, level
heroform --list "%LORD%" || exit /b
echo.
echo Name and gold of account 0
heroform --get Name,GoldInBank "%LORD%" 0 || exit /b
echo.
echo A hundred gold for every account, under one lock, shown first with -n
heroform -n --set GoldInBank+=100 "%LORD%" all || exit /b
heroform --set GoldInBank+=100 "%LORD%" all || exit /b
echo.
echo Account 0 through its text file: R writes heroform.1, W reads it back
heroform R 1 0 "%LORD%" || exit /b
type heroform.1
heroform W 1 0 "%LORD%" || exit /b
echo.
echo The players for a spreadsheet, in UTF-8 with its mark
heroform --list --csv --bom --fields Name,Level,GoldInBank "%LORD%" > players.csv || exit /b
type players.csv
