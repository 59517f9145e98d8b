// The end-to-end table's rows of a text file that is another file of the
// job, run against the Windows build under wine too: there the identity is
// the volume's serial number and the file index, and the name as found is
// the directory's spelling of it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/end_to_end.h"

namespace {

using namespace testing_support;

std::vector<Case> cases() {
  const std::string players = sound_file(2);
  const Tree game = {{"lord/", ""}, {"lord/PLAYER.DAT", players}};
  const Tree game_and_text = plus(game, {{"heroform.1", "Kids 4\r\n"}});
  const Tree users_file = plus(game, {{"app.tsx", "code\n"}, {"app.tsv", "Kids 4\r\n"}});
  // The player file's name a symbolic link to a file of one name that the
  // job would take for its text file, or the other way round.
  const Tree player_links_to_text = {
      {"lord/", ""}, {"lord/PLAYER.DAT@", "../heroform.1"}, {"heroform.1", players}};
  const Tree player_links_to_data = {
      {"lord/", ""}, {"lord/PLAYER.DAT@", "../data/p.dat"}, {"data/", ""}, {"data/p.dat", players}};
  const Tree text_links_to_player = plus(game, {{"heroform.1@", "lord/PLAYER.DAT"}});
  const Tree named_links_to_player = plus(game, {{"song.txt@", "lord/PLAYER.DAT"}});
  return {
      {"PlayerFileALinkToTheTextFile",
       {"R", "1", "0", "lord"},
       "",
       player_links_to_text,
       1,
       "",
       "heroform: heroform.1: is the player file lord%/PLAYER.DAT\n",
       player_links_to_text},
      {"PlayerFileALinkToTheTextFileOfTheImport",
       {"W", "1", "0", "lord"},
       "",
       player_links_to_text,
       1,
       "",
       "heroform: heroform.1: is the player file lord%/PLAYER.DAT\n",
       player_links_to_text},
      {"PlayerFileALinkToTheFileNamed",
       {"-f", "data/p.dat", "R", "1", "0", "lord"},
       "",
       player_links_to_data,
       1,
       "",
       "heroform: data/p.dat: is the player file lord%/PLAYER.DAT\n",
       player_links_to_data},
      {"TextFileALinkToThePlayerFile",
       {"R", "1", "0", "lord"},
       "",
       text_links_to_player,
       1,
       "",
       "heroform: heroform.1: is the player file lord%/PLAYER.DAT\n",
       text_links_to_player},
      {"FileNamedALinkToThePlayerFile",
       {"-f", "song.txt", "W", "1", "0", "lord"},
       "",
       named_links_to_player,
       1,
       "",
       "heroform: song.txt: is the player file lord%/PLAYER.DAT\n",
       named_links_to_player},
      {"TextFileNamedAsThePlayerFile",
       {"-f", "lord/PLAYER.DAT", "R", "1", "0", "lord"},
       "",
       game,
       1,
       "",
       "heroform: lord/PLAYER.DAT: is the player file lord%/PLAYER.DAT\n",
       game},
      // No shadow player.dat beside PLAYER.DAT.
      {"TextFileNamedAsThePlayerFileInAnotherCase",
       {"-f", "lord/player.dat", "R", "1", "0", "lord"},
       "",
       game,
       1,
       "",
       "heroform: lord/player.dat: is the player file lord%/PLAYER.DAT\n",
       game},
      {"TextFileNamedAsTheJournal",
       {"-f", "lord/PLAYER.JNL", "R", "1", "0", "lord"},
       "",
       game,
       1,
       "",
       "heroform: lord/PLAYER.JNL: is named as the journal lord%/player.jnl of the player file; "
       "choose another name\n",
       game},
      {"TextFileThroughDotDotIsThePlayerFile",
       {"-f", "lord/../lord/PLAYER.DAT", "W", "1", "0", "lord"},
       "",
       game_and_text,
       1,
       "",
       "heroform: lord/../lord/PLAYER.DAT: is the player file lord%/PLAYER.DAT\n",
       game_and_text},
      {"TextFileWhoseLockNameFoldsOntoAUsersFile",
       {"-f", "app.tsv", "W", "1", "0", "lord"},
       "",
       users_file,
       1,
       "",
       "heroform: app.tsv: its lock file app.tsX would be app.tsx, which holds data and is no "
       "lock file; choose another name\n",
       users_file},
      {"TextFileWhoseLockNameFoldsOntoAUsersFileDryRun",
       {"-n", "-f", "app.tsv", "W", "1", "0", "lord"},
       "",
       users_file,
       1,
       "",
       "heroform: app.tsv: its lock file app.tsX would be app.tsx, which holds data and is no "
       "lock file; choose another name\n",
       users_file},
  };
}

class OtherFileOfTheJob : public testing::TestWithParam<Case> {};

TEST_P(OtherFileOfTheJob, IsRefusedBeforeAnythingIsOpened) { check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Identity, OtherFileOfTheJob, testing::ValuesIn(cases()), case_name);

}  // namespace
