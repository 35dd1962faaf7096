/*
 * Plays scripted keys against a test clock. A key can be read once the clock reaches its tick, and
 * only the front unread entry is looked at, so keys come out in the order added. Waiting moves the
 * clock on, which is what makes later keys due.
 */
#include "testing/scripted_keyboard.h"

namespace tamix::platform {

void ScriptedKeyboard::add_text(std::uint32_t at_tick, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) add_key(at_tick, PcKey{static_cast<std::uint8_t>(*p), 0});
}

bool ScriptedKeyboard::key_waiting() {
    ++checks;
    return next_ < script_.size() && clock_.bios_ticks() >= script_[next_].at_tick;
}

PcKey ScriptedKeyboard::read_key() {
    if (next_ >= script_.size() || clock_.bios_ticks() < script_[next_].at_tick) return {};
    return script_[next_++].key;
}

void ScriptedKeyboard::wait_for_input(int, int timeout_ms, bool wake_on_key, unsigned events) {
    ++waits;
    line_events.push_back(events);
    const std::uint32_t now = clock_.bios_ticks();
    const bool key_due = next_ < script_.size();
    if (wake_on_key && key_due && script_[next_].at_tick <= now) return;
    pending_ms_ += timeout_ms;
    std::uint32_t ticks = static_cast<std::uint32_t>(pending_ms_ / TICK_MS);
    pending_ms_ %= TICK_MS;
    // The early return above leaves this key's tick after now, so the unsigned difference cannot
    // wrap.
    if (wake_on_key && key_due && script_[next_].at_tick - now < ticks) {
        ticks = script_[next_].at_tick - now;
        pending_ms_ = 0;
    }
    clock_.advance(ticks);
}

}  // namespace tamix::platform
