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

// A lock file is there (`looked`): waited for while it changes or its
// holder proves to be alive, taken over once it has stayed the same for
// the patience, and never past the limit.
State lock_there(State state, std::int64_t now, const Bounds& bounds) {
  const Seen& found = state.looked;
  state.name = found.name;
  state.refused_since = -1;
  if (is_new(state, found)) {
    state.watching = true;
    state.watched_name = found.name;
    state.unchanged_since = now;
    state.proven_live = false;
  } else if (!state.watched.unchanged(found.id)) {
    state.unchanged_since = now;  // its holder changed it: patience anew, but the limit stays
  }
  state.watched = found.id;
  if (now - state.started >= bounds.limit_ms) {
    const End end = state.proven_live                      ? End::live_holder
                    : bounds.limit_ms < bounds.patience_ms ? End::in_use
                                                           : End::keeps_changing;
    return give_up(std::move(state), end, EBUSY);
  }
  state.subject = found.name;
  state.subject_id = found.id;
  return go(std::move(state),
            now - state.unchanged_since < bounds.patience_ms ? Step::wait : Step::take_over);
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
