#include "lock/lock_wait.h"

#include <cerrno>
#include <utility>

namespace lock_wait {
namespace {

State go(State state, Step next) {
  state.next = next;
  return state;
}

State give_up(State state, End end, int code) {
  state.end = end;
  state.code = code;
  // EEXIST where a file that is no lock was seen: that file has the name.
  if (end == End::refused && code == EEXIST && state.foreign_seen) {
    state.end = End::not_a_lock;
    state.name = state.foreign_name;
  }
  return go(std::move(state), Step::done);
}

bool is_foreign(const State& state, const platform::Identity& id) {
  return state.foreign_seen && state.foreign.same_file(id);
}

// A file there that is not the one watched, under the same name: a new
// holder, or the first.
bool is_new(const State& state, const Seen& look) {
  return look.code == 0 &&
         (!state.watching || !state.watched.same_file(look.id) ||
          state.watched_name != look.name) &&
         !is_foreign(state, look.id);
}

// What to do with the lock file watched (`subject`), its mark asked where
// it has one: a dead run's is taken over at once; one unchanged for the
// patience whose holder has not proved to be alive is taken over, at the
// limit too; otherwise it is waited for until the limit.
State judge(State state, std::int64_t now, const Bounds& bounds) {
  if (std::exchange(state.dead_mark, false)) return go(std::move(state), Step::take_over);
  const bool left_long = now - state.unchanged_since >= bounds.patience_ms;
  if (now - state.started < bounds.limit_ms) {
    return go(std::move(state), left_long ? Step::take_over : Step::wait);
  }
  if (left_long && !state.proven_live) return go(std::move(state), Step::take_over);
  const End end = state.proven_live ? End::live_holder
                  : state.changed   ? End::keeps_changing
                                    : End::in_use;
  return give_up(std::move(state), end, EBUSY);
}

// A lock file is there (`looked`): waited for while it changes or its
// holder proves to be alive, taken over once it has stayed the same for
// the patience or bears the mark of a run that is gone, and never past the
// limit.
State lock_there(State state, std::int64_t now, const Bounds& bounds) {
  const Seen& found = state.looked;
  state.name = found.name;
  state.refused_since = -1;
  if (is_new(state, found)) {
    state.changed = state.changed || state.watching;  // another holder took the place
    state.watching = true;
    state.watched_name = found.name;
    state.unchanged_since = now;
    state.proven_live = false;
    state.unmarked = false;
  } else if (!state.watched.unchanged(found.id)) {
    state.unchanged_since = now;  // its holder changed it: patience anew, but the limit stays
    state.changed = true;
    state.unmarked = false;
  }
  state.watched = found.id;
  state.subject = found.name;
  state.subject_id = found.id;
  // heroform marks its lock file once it holds its proof of life; an empty
  // one bears no mark.
  if (found.id.size > 0 && !state.unmarked) return go(std::move(state), Step::ask_mark);
  return judge(std::move(state), now, bounds);
}

// A creation refused with no lock file there to explain it.
State unexplained_refusal(State state, std::int64_t now, const Bounds& bounds) {
  const int code = state.refusal;
  if (code != EEXIST && code != EPERM && code != EBUSY)
    return give_up(std::move(state), End::refused, code);
  if (state.refused_since < 0) {
    state.refused_since = now;  // once is a race: at once again
    return go(std::move(state), Step::look);
  }
  if (now - state.refused_since >= bounds.patience_ms) {
    return give_up(std::move(state), End::refused, code);
  }
  return go(std::move(state), Step::pause);
}

// What the look in `looked` found is a lock file.
State is_lock(State state, std::int64_t now, const Bounds& bounds) {
  return state.after_refusal ? go(std::move(state), Step::look)
                             : lock_there(std::move(state), now, bounds);
}

// What the look in `looked` found is no lock file, or nothing is there.
State no_lock(State state, std::int64_t now, const Bounds& bounds) {
  if (!state.after_refusal) return go(std::move(state), Step::create);
  if (state.refusal == EEXIST) return go(std::move(state), Step::ask_if_in_the_way);
  return unexplained_refusal(std::move(state), now, bounds);
}

// Whether the file in `looked` is a lock file: an empty one, or one under
// the lock's exact name (which may hold a pid, as dotlockfile writes); a
// file that holds data under the name in another case is not.
State sort_out(State state, std::int64_t now, const Bounds& bounds) {
  const Seen& found = state.looked;
  if (found.code != 0 || is_foreign(state, found.id)) return no_lock(std::move(state), now, bounds);
  if (found.id.size == 0) return is_lock(std::move(state), now, bounds);
  state.subject = found.name;
  return go(std::move(state), Step::ask_spelling);
}

}  // namespace

State start(const std::string& lock) {
  State state;
  state.lock = lock;
  state.name = lock;
  return state;
}

State advance(State state, const Seen& seen, std::int64_t now, const Bounds& bounds) {
  switch (state.next) {
    case Step::first_look:
      state.started = now;
      [[fallthrough]];
    case Step::look:
      state.looked = seen;
      state.after_refusal = false;
      if (is_new(state, seen)) {
        state.subject_id = seen.id;
        return go(std::move(state), Step::ask_if_data_file);
      }
      return sort_out(std::move(state), now, bounds);
    case Step::ask_if_data_file:
      if (seen.yes) {
        state.name = state.looked.name;
        return give_up(std::move(state), End::data_file, EINVAL);
      }
      return sort_out(std::move(state), now, bounds);
    case Step::ask_spelling:
      if (seen.spelling == state.lock) return is_lock(std::move(state), now, bounds);
      state.foreign_seen = true;
      state.foreign = state.looked.id;
      state.foreign_name = seen.spelling;
      return no_lock(std::move(state), now, bounds);
    case Step::wait:
    case Step::pause:
      return go(std::move(state), Step::look);
    case Step::ask_mark:
      state.unmarked = !seen.marked;
      state.dead_mark = seen.marked && !seen.yes;
      if (seen.marked && seen.yes) state.proven_live = true;
      return judge(std::move(state), now, bounds);
    case Step::take_over:
      if (seen.code == EBUSY) {
        state.proven_live = true;
        return go(std::move(state), Step::wait);
      }
      if (seen.code == ESTALE) return go(std::move(state), Step::look);
      if (seen.code != 0) return give_up(std::move(state), End::left_behind, seen.code);
      state.watching = false;
      state.took_over = true;
      return go(std::move(state), Step::create);
    case Step::create:
      // A lock file this run could not lock as proof of life is no hold:
      // it was removed again, and the lock is tried for anew.
      if (seen.yes) {
        if (now - state.started >= bounds.limit_ms) {
          return give_up(std::move(state), End::unproven, seen.code);
        }
        return go(std::move(state), Step::pause);
      }
      if (seen.code == 0) {
        state.end = End::taken;
        state.code = 0;
        return go(std::move(state), Step::done);
      }
      state.refusal = seen.code;
      return go(std::move(state), Step::look_after_refusal);
    case Step::look_after_refusal:
      state.looked = seen;
      state.after_refusal = true;
      return sort_out(std::move(state), now, bounds);
    case Step::ask_if_in_the_way:
      if (seen.yes) return give_up(std::move(state), End::refused, EEXIST);
      return unexplained_refusal(std::move(state), now, bounds);
    case Step::done:
      break;
  }
  return state;
}

}  // namespace lock_wait
