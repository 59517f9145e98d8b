# heroform's everyday jobs, from PowerShell:
#   .\examples.ps1 -Lord 'C:\My Games\LORD'
param([string]$Lord = 'C:\LORD')
$ErrorActionPreference = 'Stop'

# PowerShell decodes a program's output in the console's output encoding:
# UTF-8 for heroform's JSON (and the console's code page becomes 65001, so
# that heroform prints its names in UTF-8 on it).
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8

# Every account as an object, one JSON line each.
$players = heroform --list --json --fields Name,Level,GoldInBank $Lord | ConvertFrom-Json
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
$players | Sort-Object GoldInBank -Descending | Select-Object -First 5 | Format-Table

# A hundred gold for every account at level 5 or more, under one lock.
heroform --set GoldInBank+=100 --where 'Level>=5' $Lord all
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }

# One value for a script: the name of account 0.
$name = heroform --utf8 --get Name $Lord 0
"Account 0 is $name"

# The players for a spreadsheet: cmd writes heroform's bytes to the file as
# they are (PowerShell's > would write them again in UTF-16).
cmd /c "heroform --list --csv --bom --fields all `"$Lord`" > players.csv"
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
Import-Csv players.csv | Select-Object -First 3 account, Name, Level
