// CSS Transitions and CSS Animations of one document: the transitions that
// computed-value changes start, the animations animation-name names, their
// timing on the document's timeline, and the values they give the styles
// the cascade computed. A frame timer runs on the engine's event loop only
// while something moves; with nothing running there is no timer at all.
#pragma once

#include "core/RefCounted.h"
#include "css/AnimationSyntax.h"
#include "css/StyleSheet.h"
#include "style/ComputedStyle.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace wke {

class Document;
class Element;

// A transition or animation event on its way to script.
struct AnimationEvent {
    RefPtr<Element> target;
    std::string type;        // transitionrun, transitionstart, …, animationend
    std::string name;        // propertyName or animationName
    double elapsedTime = 0;  // seconds
    bool transition = false;
};

class AnimationController {
public:
    explicit AnimationController(Document* document);
    ~AnimationController();
    AnimationController(const AnimationController&) = delete;
    AnimationController& operator=(const AnimationController&) = delete;

    // The @keyframes rules in force, by name.
    using KeyframesMap = std::unordered_map<std::string, std::shared_ptr<const KeyframesRule>>;
    void setKeyframes(KeyframesMap keyframes) { keyframes_ = std::move(keyframes); }

    // A style update begins: its values are for this moment.
    void beginUpdate();
    // Computes a declaration's value into a style (a keyframe's value for
    // the element being styled).
    using ApplyDeclaration = std::function<void(const CssDeclaration&, ComputedStyle&)>;
    // An element's style as the cascade gave it (style) becomes its
    // animated style: transitions start, reverse or cancel against its style
    // before (null: it had none), and animations and transitions write their
    // current values. Cheap when the element has neither.
    void apply(Element* element, const ComputedStyle* before, ComputedStyle& style,
               const ApplyDeclaration& decl);
    // The update is over: the frame timer starts or stops, events go out.
    void endUpdate();

    // Whether anything moves (a frame timer runs).
    bool running() const { return timer_ != 0; }
    size_t animatedElements() const { return states_.size(); }
    // Run on a frame when no style update came since the frame before (the
    // host does not paint): brings style and layout up to date.
    void setFrameCallback(std::function<void()> callback) { frame_ = std::move(callback); }

    // What the page layer gives: the event loop's timers and tasks, and
    // where events go. Without a host nothing ticks and no event goes out.
    struct Host {
        uint32_t (*startTimer)(unsigned ms, std::function<void()> fn);
        void (*cancelTimer)(uint32_t id);
        void (*post)(std::function<void()> fn);
        void (*dispatch)(Document* document, std::vector<AnimationEvent>& events);
    };
    static void setHost(const Host& host);

private:
    struct Transition {
        CssProperty property;
        std::shared_ptr<const ComputedStyle> from, to, reversingStart;
        double start = 0, delay = 0, duration = 0;
        double shortening = 1;
        TimingFunction timing;
        bool started = false;  // transitionstart went out
    };
    struct Animation {
        std::string name;
        double start = 0, hold = 0;
        bool paused = false;
        double duration = 0, delay = 0, iterations = 1;
        TimingFunction timing;
        std::string direction = "normal", fill = "none";
        int lastPhase = -1;  // -1 idle, 0 before, 1 active, 2 after
        double lastIteration = 0;
    };
    struct State {
        RefPtr<Element> element;
        std::vector<Transition> transitions;
        std::vector<Animation> animations;
        std::vector<CssProperty> animated;     // properties CSS animations set now
        std::vector<CssProperty> wasAnimated;  // and at the update before
        bool ticks = false;                    // needs frames
    };

    void runAnimations(State& st, ComputedStyle& style, const ApplyDeclaration& decl);
    void runTransitions(State& st, const ComputedStyle* before, ComputedStyle& style);
    double transitionProgress(const Transition& t) const;
    void event(Element* e, const char* type, const std::string& name, double elapsedMs, bool transition);
    void cancelAll(State& st);
    void tick();

    Document* document_;
    KeyframesMap keyframes_;
    std::unordered_map<Element*, State> states_;
    std::vector<AnimationEvent> pending_;
    std::shared_ptr<bool> alive_;
    double origin_ = 0, now_ = 0;
    uint32_t timer_ = 0;
    bool dispatchPosted_ = false;
    bool marked_ = false;  // a frame marked styles no update has computed yet
    std::function<void()> frame_;
};

}  // namespace wke
