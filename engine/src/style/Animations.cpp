/*
 * Lays CSS animations and transitions over computed styles and queues their events. An update runs
 * beginUpdate, which fixes the current time, then apply per element, then endUpdate, which drops
 * idle states, starts or stops the frame timer and posts the queued events to the host. Within
 * apply, animations run first, because transitions leave alone the properties that animations set.
 * Between updates, tick marks the moving elements so that the next update computes their new
 * values. Times are milliseconds since the controller was made, while events carry seconds.
 */
#include "style/Animations.h"

#include "core/Text.h"
#include "dom/Document.h"
#include "style/Interpolation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace wke {

namespace {

// Shared by all controllers. Callbacks may be unset, so each is tested before it is called.
AnimationController::Host gHost = {};

// The frame interval: 60 frames a second.
constexpr unsigned kFrameMs = 16;

// A steady clock, so that setting the system time can't make animations jump.
double clockMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The order must follow CssProperty from TransitionProperty on, because listOf uses the distance
// from it as the index here and in the declared values.
const char* const kInitial[AnimationDeclarations::kCount] = {
    "all", "0s", "ease", "0s", "none", "0s", "ease", "0s", "1", "normal", "none", "running"};

// The items of one of the longhands (its initial value when unset).
std::vector<std::string> listOf(const ComputedStyle& s, CssProperty p) {
    int k = int(p) - int(CssProperty::TransitionProperty);
    const AnimationDeclarations* d = s.animationDeclarations.get();
    std::string text = d && !d->values[k].empty() ? d->values[k] : kInitial[k];
    std::vector<std::string> items = splitCommaList(text);
    // The list is never returned empty, which item relies on for its modulo.
    if (items.empty())
        items.push_back(kInitial[k]);
    return items;
}

// Shorter lists repeat, as CSS asks: with durations "1s, 2s" the third name (i = 2) gets 1s again.
const std::string& item(const std::vector<std::string>& list, size_t i) { return list[i % list.size()]; }

double timeOf(const std::string& text) {
    double ms = 0;
    return parseTime(text, ms) ? ms : 0;
}

TimingFunction timingOf(const std::string& text) {
    TimingFunction f;
    parseTimingFunction(text, f);
    return f;
}

}  // namespace

void AnimationController::setHost(const Host& host) { gHost = host; }

// Timer and post callbacks hold weak copies of alive_, so one that fires after the destructor
// finds the flag gone and does not touch this.
AnimationController::AnimationController(Document* document)
    : document_(document), alive_(std::make_shared<bool>(true)), origin_(clockMs()) {}

AnimationController::~AnimationController() {
    *alive_ = false;
    if (timer_ && gHost.cancelTimer)
        gHost.cancelTimer(timer_);
}

void AnimationController::beginUpdate() {
    // Read once per update, so that all elements are sampled at the same instant.
    now_ = clockMs() - origin_;
    // Tells tick that an update has come since its last frame.
    marked_ = false;
}

// Only queues the event; endUpdate posts the queue, so no handler runs in the middle of a style
// update. The reference keeps the target alive until then.
void AnimationController::event(Element* e, const char* type, const std::string& name, double elapsedMs,
                                bool transition) {
    AnimationEvent ev;
    ev.target = RefPtr<Element>(e);
    ev.type = type;
    ev.name = name;
    ev.elapsedTime = elapsedMs / 1000;
    ev.transition = transition;
    pending_.push_back(std::move(ev));
}

void AnimationController::cancelAll(State& st) {
    for (const Transition& t : st.transitions)
        event(st.element.get(), "transitioncancel", cssPropertyName(t.property),
              std::clamp(now_ - t.start - t.delay, 0.0, t.duration), true);
    // Only an animation in its active phase reports a cancel; one still in its delay or already
    // finished goes silently.
    for (const Animation& a : st.animations)
        if (a.lastPhase == 1)
            event(st.element.get(), "animationcancel", a.name, 0, false);
    st.transitions.clear();
    st.animations.clear();
    st.animated.clear();
}

// Changes style in place. before is the style that new transitions start from; when it is null,
// none start.
void AnimationController::apply(Element* e, const ComputedStyle* before, ComputedStyle& style,
                                const ApplyDeclaration& decl) {
    auto it = states_.find(e);
    // An element that lost its declarations but still has state goes on, so that what was running
    // gets cancelled.
    if (!style.animationDeclarations && it == states_.end())
        return;
    if (it == states_.end())
        it = states_.emplace(e, State{}).first;
    State& st = it->second;
    // The state holds a reference, so its raw pointer key stays valid until endUpdate erases the
    // entry.
    st.element = RefPtr<Element>(e);
    if (style.display == Display::None) {
        // Boxes that are not rendered do not animate.
        cancelAll(st);
        return;
    }
    uint32_t colorBefore = style.color;
    runAnimations(st, style, decl);
    runTransitions(st, before, style);
    // Values that follow currentColor follow the animated colour.
    if (style.color != colorBefore) {
        for (int k = 0; k < 4; ++k)
            if (style.borderColorCurrent[k])
                style.borderColor[k] = style.color;
        if (style.outlineColorCurrent)
            style.outlineColor = style.color;
    }
    // Runs last, because an animated width must not give thickness to a border that has no style.
    for (int k = 0; k < 4; ++k)
        if (style.borderStyle[k] == BorderStyle::None || style.borderStyle[k] == BorderStyle::Hidden)
            style.borderWidth[k] = 0;
}

void AnimationController::runAnimations(State& st, ComputedStyle& style, const ApplyDeclaration& decl) {
    using P = CssProperty;
    std::vector<std::string> names = listOf(style, P::AnimationName);
    if (names.size() == 1 && asciiLower(names[0]) == "none")
        names.clear();
    std::vector<std::string> durations = listOf(style, P::AnimationDuration),
                             timings = listOf(style, P::AnimationTimingFunction),
                             delays = listOf(style, P::AnimationDelay),
                             counts = listOf(style, P::AnimationIterationCount),
                             directions = listOf(style, P::AnimationDirection),
                             fills = listOf(style, P::AnimationFillMode),
                             states = listOf(style, P::AnimationPlayState);
    // Names already running keep their animation (matched from the end);
    // new names start now, names gone are cancelled.
    std::vector<Animation> old = std::move(st.animations);
    std::vector<bool> used(old.size(), false);
    std::vector<Animation> next;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i];
        if (name.size() >= 2 && (name[0] == '"' || name[0] == '\''))
            name = name.substr(1, name.size() - 2);
        // Skipping a name still advances i, so the later names keep their own places in the
        // duration, delay and other lists.
        if (asciiLower(name) == "none")
            continue;
        Animation a;
        bool found = false;
        // used lets each old animation be claimed once, so a name listed twice keeps two separate
        // runs.
        for (size_t k = old.size(); k-- > 0;)
            if (!used[k] && old[k].name == name) {
                a = old[k];
                used[k] = true;
                found = true;
                break;
            }
        if (!found) {
            a.name = name;
            a.start = now_;
        }
        // These settings are read afresh on each update, so a changed duration or delay acts on a
        // running animation without restarting it.
        a.duration = std::max(0.0, timeOf(item(durations, i)));
        a.delay = timeOf(item(delays, i));
        std::string count = asciiLower(item(counts, i));
        a.iterations = count == "infinite" ? std::numeric_limits<double>::infinity()
                                           : std::max(0.0, strtod(count.c_str(), nullptr));
        a.timing = timingOf(item(timings, i));
        a.direction = asciiLower(item(directions, i));
        a.fill = asciiLower(item(fills, i));
        bool paused = asciiLower(item(states, i)) == "paused";
        if (paused && !a.paused) {
            // hold is the local time at the pause. Started at 100 and paused at 400, it is 300;
            // resuming at 1000 sets start to 700, so the animation goes on from 300.
            a.hold = found ? now_ - a.start : 0;
            a.paused = true;
        } else if (!paused && a.paused) {
            a.start = now_ - a.hold;
            a.paused = false;
        }
        next.push_back(std::move(a));
    }
    for (size_t k = 0; k < old.size(); ++k)
        if (!used[k] && old[k].lastPhase == 1)
            event(st.element.get(), "animationcancel", old[k].name, 0, false);
    st.animations = std::move(next);
    // Last update's animated properties are kept for one more round, so that an animation letting
    // go of a property doesn't set off a transition.
    st.wasAnimated = std::move(st.animated);
    st.animated.clear();
    st.ticks = false;
    if (st.animations.empty())
        return;

    // Keyframes build on the style as it was before any animation, while results go into style. A
    // later animation therefore overwrites an earlier one on the same property.
    const ComputedStyle base = style;
    for (Animation& a : st.animations) {
        // Where the animation is: its phase, iteration and progress.
        double local = a.paused ? a.hold : now_ - a.start;
        double active = a.duration * a.iterations;
        // A duration of 0 times infinite iterations is NaN, which fails the comparison and becomes
        // 0 here.
        if (!(active >= 0) || a.duration == 0)
            active = 0;
        // 0 is before, 1 active, 2 after. A negative delay starts part way in: with -500, local
        // time 0 is already 500 into the active time.
        int phase = local < a.delay ? 0 : (local < a.delay + active ? 1 : 2);
        // Paused and finished animations no longer change, so they don't keep the frame timer
        // going.
        if (!a.paused && phase < 2)
            st.ticks = true;
        bool backwards = a.fill == "backwards" || a.fill == "both";
        bool forwards = a.fill == "forwards" || a.fill == "both";
        double iteration = 0, progress = 0;
        bool effect = true;
        if (phase == 0) {
            effect = backwards;
            progress = 0;
        } else {
            double activeTime = phase == 1 ? local - a.delay : active;
            effect = phase == 1 || forwards;
            double overall = a.duration > 0 ? activeTime / a.duration : a.iterations;
            // Reached with a duration of 0 and infinite iterations, where there is no last
            // iteration to compute.
            if (std::isinf(overall)) {
                iteration = std::numeric_limits<double>::infinity();
                progress = 1;
            } else {
                iteration = std::floor(overall);
                progress = overall - iteration;
                // Ending on a whole count means the end of the last iteration, not the start of
                // another: 2 iterations give iteration 1 at progress 1, while 2.5 stay at
                // iteration 2, progress 0.5.
                if (progress == 0 && phase == 2 && a.iterations > 0) {
                    progress = 1;
                    iteration -= 1;
                }
            }
        }
        // Events for the phase change since the last update.
        double startElapsed = std::clamp(-a.delay, 0.0, active);
        // An update that comes late may jump from before to after; then both the start and the end
        // event are queued, in that order.
        if (phase != a.lastPhase) {
            if (phase >= 1 && a.lastPhase <= 0)
                event(st.element.get(), "animationstart", a.name, startElapsed, false);
            if (phase == 2)
                event(st.element.get(), "animationend", a.name, active, false);
        } else if (phase == 1 && iteration != a.lastIteration && !std::isinf(iteration)) {
            event(st.element.get(), "animationiteration", a.name, iteration * a.duration, false);
        }
        a.lastPhase = phase;
        a.lastIteration = iteration;

        auto rule = keyframes_.find(a.name);
        // Tested after the events, which are queued even when the name has no keyframes or the
        // phase has no effect.
        if (!effect || rule == keyframes_.end())
            continue;
        bool reverse = a.direction == "reverse";
        if (a.direction == "alternate" || a.direction == "alternate-reverse") {
            bool odd = std::fmod(std::isinf(iteration) ? 0 : iteration, 2) == 1;
            // alternate reverses the odd iterations, alternate-reverse the even ones, counting
            // from 0.
            reverse = (a.direction == "alternate") == odd;
        }
        double p = reverse ? 1 - progress : progress;

        // Each keyframe's values over the element's own, and its timing.
        const KeyframesRule& kr = *rule->second;
        struct Frame {
            float offset;
            // An index into styles, or kBase for the element's own style.
            size_t style;
            const TimingFunction* timing;
        };
        std::vector<ComputedStyle> styles;
        std::vector<TimingFunction> timings;
        std::vector<std::vector<P>> setBy;
        styles.reserve(kr.keyframes.size());
        timings.reserve(kr.keyframes.size());
        for (const KeyframesRule::Keyframe& k : kr.keyframes) {
            styles.push_back(base);
            timings.push_back(a.timing);
            setBy.emplace_back();
            for (const CssDeclaration& d : k.declarations) {
                // A keyframe's own timing function replaces the animation's for the stretch that
                // starts at that keyframe.
                if (d.property == P::AnimationTimingFunction) {
                    parseTimingFunction(d.text, timings.back());
                    continue;
                }
                if (d.property == P::Count || isAnimationLonghand(d.property))
                    continue;
                decl(d, styles.back());
                // Each style is a full copy of base, so this list is the only record of which
                // properties the keyframe really sets.
                setBy.back().push_back(d.property);
            }
        }
        std::vector<P> props;
        for (auto& list : setBy)
            for (P q : list)
                if (std::find(props.begin(), props.end(), q) == props.end())
                    props.push_back(q);
        for (P q : props) {
            std::vector<Frame> frames;
            for (size_t k = 0; k < kr.keyframes.size(); ++k)
                if (std::find(setBy[k].begin(), setBy[k].end(), q) != setBy[k].end())
                    for (float o : kr.keyframes[k].offsets)
                        frames.push_back({o, k, &timings[k]});
            // Later keyframes of the same offset win; sorted by offset.
            std::stable_sort(frames.begin(), frames.end(),
                             [](const Frame& x, const Frame& y) { return x.offset < y.offset; });
            std::vector<Frame> merged;
            for (const Frame& f : frames) {
                if (!merged.empty() && merged.back().offset == f.offset)
                    merged.back() = f;
                else
                    merged.push_back(f);
            }
            const size_t kBase = SIZE_MAX;
            // When a property has no keyframe at 0 or 1, the element's own value stands in at that
            // end.
            if (merged.empty() || merged.front().offset > 0)
                merged.insert(merged.begin(), Frame{0, kBase, &a.timing});
            if (merged.back().offset < 1)
                merged.push_back(Frame{1, kBase, &a.timing});
            size_t i = 0;
            // Finds the stretch that holds p and stops at the last pair. With offsets 0, 0.5 and 1
            // and p = 0.75, i ends at 1 and the local progress is 0.5.
            while (i + 2 < merged.size() && p >= merged[i + 1].offset)
                ++i;
            const Frame& f0 = merged[i];
            const Frame& f1 = merged[std::min(i + 1, merged.size() - 1)];
            const ComputedStyle& s0 = f0.style == kBase ? base : styles[f0.style];
            const ComputedStyle& s1 = f1.style == kBase ? base : styles[f1.style];
            double span = f1.offset - f0.offset;
            double local = span > 0 ? (p - f0.offset) / span : 1;
            // Easing works within each stretch, not over the whole iteration.
            double eased = f0.timing->apply(local);
            interpolateProperty(q, s0, s1, eased, style);
            if (std::find(st.animated.begin(), st.animated.end(), q) == st.animated.end())
                st.animated.push_back(q);
        }
    }
}

// Holds the start during the delay and returns exactly 1 from the end on, whatever the timing
// function gives there.
double AnimationController::transitionProgress(const Transition& t) const {
    double elapsed = now_ - t.start - t.delay;
    if (elapsed <= 0)
        return t.timing.apply(0);
    if (elapsed >= t.duration)
        return 1;
    return t.timing.apply(elapsed / t.duration);
}

void AnimationController::runTransitions(State& st, const ComputedStyle* before, ComputedStyle& style) {
    using P = CssProperty;
    // What transition-property asks for: each property with its duration,
    // delay and timing (a later item for the same property wins).
    struct Setting {
        double duration, delay;
        // Points into the timings list below, which lives until the function returns.
        const std::string* timing;
    };
    std::unordered_map<int, Setting> wanted;
    std::vector<std::string> props = listOf(style, P::TransitionProperty),
                             durations = listOf(style, P::TransitionDuration),
                             timings = listOf(style, P::TransitionTimingFunction),
                             delays = listOf(style, P::TransitionDelay);
    for (size_t i = 0; i < props.size(); ++i) {
        std::string name = asciiLower(props[i]);
        if (name == "none")
            continue;
        Setting setting{std::max(0.0, timeOf(item(durations, i))), timeOf(item(delays, i)),
                        &item(timings, i)};
        if (name == "all") {
            for (P q : interpolableProperties())
                wanted[int(q)] = setting;
            continue;
        }
        for (P q : transitionLonghands(name))
            if (isInterpolableProperty(q))
                wanted[int(q)] = setting;
    }
    // Transitions of properties no longer listed are cancelled.
    for (size_t i = st.transitions.size(); i-- > 0;) {
        Transition& t = st.transitions[i];
        if (!wanted.count(int(t.property))) {
            event(st.element.get(), "transitioncancel", cssPropertyName(t.property),
                  std::clamp(now_ - t.start - t.delay, 0.0, t.duration), true);
            st.transitions.erase(st.transitions.begin() + long(i));
        }
    }
    std::shared_ptr<const ComputedStyle> beforeCopy, afterCopy;
    auto snapshotBefore = [&] {
        if (!beforeCopy)
            beforeCopy = std::make_shared<ComputedStyle>(*before);
        return beforeCopy;
    };
    // Copied at most once per call and shared by all transitions that start in it. It must be
    // taken before the last loop writes interpolated values into style, or the end value would be
    // wrong.
    auto snapshotAfter = [&] {
        if (!afterCopy)
            afterCopy = std::make_shared<ComputedStyle>(style);
        return afterCopy;
    };
    auto start = [&](P q, const Setting& setting, std::shared_ptr<const ComputedStyle> from,
                     std::shared_ptr<const ComputedStyle> reversingStart, double factor) {
        Transition t;
        t.property = q;
        t.from = std::move(from);
        t.to = snapshotAfter();
        // Without a reversing start the transition's own start value serves, so t.from has to be
        // set first.
        t.reversingStart = reversingStart ? std::move(reversingStart) : t.from;
        t.start = now_;
        t.shortening = factor;
        t.duration = setting.duration * factor;
        // Shortening scales a negative delay but not a positive one: with factor 0.3, a duration
        // of 1000 becomes 300 and a delay of -200 becomes -60, while a delay of 200 stays.
        t.delay = setting.delay < 0 ? setting.delay * factor : setting.delay;
        t.timing = timingOf(*setting.timing);
        event(st.element.get(), "transitionrun", cssPropertyName(q), std::clamp(-t.delay, 0.0, t.duration),
              true);
        st.transitions.push_back(std::move(t));
    };
    // An element styled for the first time, or coming from display none, has no value to start
    // from.
    bool rendered = before && before->display != Display::None;
    for (auto& [id, setting] : wanted) {
        P q = P(id);
        if (std::find(st.animated.begin(), st.animated.end(), q) != st.animated.end() ||
            std::find(st.wasAnimated.begin(), st.wasAnimated.end(), q) != st.wasAnimated.end())
            continue;  // a CSS animation sets it (or did until now): no transition under it
        auto running = std::find_if(st.transitions.begin(), st.transitions.end(),
                                    [&](const Transition& t) { return t.property == q; });
        // A negative delay as long as the duration leaves nothing to show: 1000 with -1000 starts
        // no transition.
        bool combined = setting.duration + setting.delay > 0 && setting.duration > 0;
        if (running == st.transitions.end()) {
            if (rendered && combined && !sameValue(q, *before, style) && canInterpolate(q, *before, style))
                start(q, setting, snapshotBefore(), nullptr, 1);
            continue;
        }
        // Compared with the end value, not the current one, so a running transition goes on
        // undisturbed while its target stays the same.
        if (sameValue(q, *running->to, style))
            continue;
        // A new end value: from where the running transition is now.
        auto current = std::make_shared<ComputedStyle>(*running->to);
        double progress = transitionProgress(*running);
        interpolateProperty(q, *running->from, *running->to, progress, *current);
        // Copied because erase invalidates running, while its times and styles are needed below.
        Transition old = *running;
        st.transitions.erase(running);
        event(st.element.get(), "transitioncancel", cssPropertyName(q),
              std::clamp(now_ - old.start - old.delay, 0.0, old.duration), true);
        if (sameValue(q, *current, style) || !canInterpolate(q, *current, style) || !combined)
            continue;
        if (sameValue(q, *old.reversingStart, style)) {
            // Going back before it got there: shorter by how far it went.
            double factor = std::clamp(std::fabs(progress * old.shortening + 1 - old.shortening), 0.0, 1.0);
            start(q, setting, current, old.to, factor);
        } else {
            start(q, setting, current, nullptr, 1);
        }
    }
    // The transitions' current values; finished ones end.
    for (size_t i = 0; i < st.transitions.size();) {
        Transition& t = st.transitions[i];
        double elapsed = now_ - t.start - t.delay;
        const char* name = cssPropertyName(t.property);
        if (!t.started && elapsed >= 0) {
            event(st.element.get(), "transitionstart", name, std::clamp(-t.delay, 0.0, t.duration), true);
            t.started = true;
        }
        // A finished transition writes nothing, since style already holds the end value. If the
        // update comes late, its start and end events are queued together.
        if (elapsed >= t.duration) {
            event(st.element.get(), "transitionend", name, t.duration, true);
            st.transitions.erase(st.transitions.begin() + long(i));
            continue;
        }
        interpolateProperty(t.property, *t.from, *t.to, transitionProgress(t), style);
        st.ticks = true;
        ++i;
    }
}

void AnimationController::endUpdate() {
    bool ticking = false;
    for (auto it = states_.begin(); it != states_.end();) {
        State& st = it->second;
        Element* e = st.element.get();
        // Covers elements that were removed or lost their style and so may not have passed through
        // apply in this update.
        if (!e || !e->isConnected() || !e->computedStyle()) {
            cancelAll(st);
            it = states_.erase(it);
            continue;
        }
        if (st.transitions.empty() && st.animations.empty()) {
            it = states_.erase(it);
            continue;
        }
        ticking |= st.ticks;
        ++it;
    }
    // One timer serves all elements; it starts with the first that moves and is cancelled once
    // none does.
    if (ticking && !timer_ && gHost.startTimer) {
        std::weak_ptr<bool> alive = alive_;
        timer_ = gHost.startTimer(kFrameMs, [this, alive]() {
            if (auto a = alive.lock(); a && *a)
                tick();
        });
    } else if (!ticking && timer_) {
        if (gHost.cancelTimer)
            gHost.cancelTimer(timer_);
        timer_ = 0;
    }
    if (pending_.empty())
        return;
    // With no host to deliver them, events are dropped rather than left to pile up.
    if (!gHost.post || !gHost.dispatch) {
        pending_.clear();
        return;
    }
    // One post is outstanding at a time; events queued before it runs go out in the same batch.
    if (!dispatchPosted_) {
        dispatchPosted_ = true;
        std::weak_ptr<bool> alive = alive_;
        gHost.post([this, alive]() {
            auto a = alive.lock();
            if (!a || !*a)
                return;
            // The flag is reset and the queue emptied before dispatching, so that an update caused
            // by a handler can queue and post events of its own.
            dispatchPosted_ = false;
            std::vector<AnimationEvent> events = std::move(pending_);
            pending_.clear();
            if (gHost.dispatch)
                gHost.dispatch(document_, events);
        });
    }
}

// A frame: what moves is marked for style and the view becomes dirty; the
// host's paint brings style and layout up to date. Only when no update came
// since the last frame (no one paints) does the frame update by itself, so
// a frame that takes longer than the interval never keeps the host from
// painting.
void AnimationController::tick() {
    // Still set from the previous tick when no beginUpdate has come in between.
    bool missed = marked_;
    for (auto& [e, st] : states_)
        if (st.ticks && st.element)
            st.element->setNeedsStyle();
    document_->noteVisualChange();
    marked_ = true;
    if (missed && frame_)
        frame_();
}

}  // namespace wke
