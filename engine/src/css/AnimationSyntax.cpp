/*
 * Reads, checks and evaluates the values of CSS transitions and animations.
 * expandAnimationShorthand cuts a shorthand at its top-level commas, splits each item into
 * components, assigns them to longhands with the same parsers that validAnimationLonghand uses,
 * and emits one declaration per longhand. parseTimingFunction turns text into a TimingFunction,
 * and TimingFunction::apply later maps progress through it. The parser enforces limits that apply
 * depends on, such as bezier x values within [0, 1] and ascending inputs for linear(), so the two
 * have to change together. Most comparisons expect text that was lowered first.
 */
#include "css/AnimationSyntax.h"

#include "core/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace wke {

namespace {

using T = CssTokenType;

// The components of one list item at depth 0: a function with its
// arguments is one component.
std::vector<std::string> components(std::string_view text) {
    // Token offsets cut the pieces out of the original text, so each keeps its spelling: "fade 1s
    // steps(2, end)" gives "fade", "1s" and "steps(2, end)".
    std::vector<std::string> out;
    std::vector<CssToken> t = tokenizeCss(text);
    size_t i = 0;
    while (i < t.size()) {
        if (t[i].is(T::Whitespace) || t[i].is(T::End)) {
            ++i;
            continue;
        }
        size_t start = t[i].start, end = t[i].end;
        if (t[i].is(T::Function) || t[i].is(T::LeftParen)) {
            // The loop starts on the opening token itself, which raises depth to 1; the component
            // ends where depth is back at 0.
            int depth = 0;
            for (; i < t.size() && !t[i].is(T::End); ++i) {
                if (t[i].is(T::Function) || t[i].is(T::LeftParen))
                    ++depth;
                else if (t[i].is(T::RightParen) && --depth == 0)
                    break;
            }
            // An unclosed function takes the rest of the text.
            end = i < t.size() ? t[i].end : text.size();
        }
        out.emplace_back(text.substr(start, end - start));
        ++i;
    }
    return out;
}

// The numbers of a function's arguments ("cubic-bezier(0.1, 0.7, 1, 0.1)").
bool functionArgs(std::string_view text, std::string& name, std::vector<std::vector<CssToken>>& args) {
    // "steps(4, end)" gives the name "steps" and two arguments of one token each. White space is
    // dropped, so an argument with several tokens, as in "0.5 20%", stays one list.
    std::vector<CssToken> t = tokenizeCss(text);
    if (t.empty() || !t[0].is(T::Function))
        return false;
    name = asciiLower(t[0].value);
    // Starts with one empty argument, so "f()" yields a single argument without tokens, and
    // callers have to check the token count before they index. The function token has already
    // opened the parenthesis, hence depth 1.
    args.assign(1, {});
    int depth = 1;
    for (size_t i = 1; i < t.size(); ++i) {
        // Text after the closing parenthesis makes the value invalid.
        if (t[i].is(T::RightParen) && --depth == 0)
            return i + 1 >= t.size() || t[i + 1].is(T::End);
        if (t[i].is(T::Function) || t[i].is(T::LeftParen))
            return false;  // nothing nests here
        if (t[i].is(T::Comma))
            args.emplace_back();
        else if (!t[i].is(T::Whitespace))
            args.back().push_back(t[i]);
    }
    return false;
}

// Finds the curve parameter s at which the horizontal coordinate equals x; apply calls it for x
// strictly between 0 and 1. With x1 and x2 in [0, 1], x(s) does not fall as s grows, which the
// bisection needs to pick the correct half.
double solveBezierX(double x, double x1, double x2) {
    // x(s) = 3(1-s)^2 s x1 + 3(1-s) s^2 x2 + s^3: Newton's method, then
    // bisection where it does not converge.
    auto bx = [&](double s) { return ((1 + 3 * x1 - 3 * x2) * s + (3 * x2 - 6 * x1)) * s * s + 3 * x1 * s; };
    auto dx = [&](double s) { return (3 * (1 + 3 * x1 - 3 * x2) * s + 2 * (3 * x2 - 6 * x1)) * s + 3 * x1; };
    // x itself is the first guess. For x1 = 1/3 and x2 = 2/3 the curve is x(s) = s, and the guess
    // is already the answer.
    double s = x;
    for (int k = 0; k < 8; ++k) {
        double err = bx(s) - x;
        if (std::fabs(err) < 1e-7)
            return s;
        double d = dx(s);
        // On a nearly flat stretch the division would throw s far away, so the bisection takes
        // over.
        if (std::fabs(d) < 1e-6)
            break;
        s -= err / d;
    }
    double lo = 0, hi = 1;
    s = x;
    // The count bounds the loop if rounding keeps the error above the tolerance.
    for (int k = 0; k < 60; ++k) {
        double v = bx(s);
        if (std::fabs(v - x) < 1e-7)
            break;
        (v < x ? lo : hi) = s;
        s = (lo + hi) / 2;
    }
    return s;
}

// The keywords that apply to a whole property. v must be lower case.
bool isWide(const std::string& v) {
    return v == "inherit" || v == "initial" || v == "unset" || v == "revert" || v == "revert-layer";
}

// Zero and fractions pass, while a negative number or a second token, as in "2 3", does not.
bool validIterationCount(const std::string& v) {
    if (asciiLower(v) == "infinite")
        return true;
    std::vector<CssToken> t = tokenizeCss(v);
    return t.size() >= 1 && t[0].is(T::Number) && t[0].number >= 0 && (t.size() == 1 || t[1].is(T::End));
}

bool isIdentText(const std::string& v) {
    std::vector<CssToken> t = tokenizeCss(v);
    return t.size() >= 1 && t[0].is(T::Ident) && (t.size() == 1 || t[1].is(T::End));
}

// Keeps the value twice, as text and as tokens. The end marker and trailing white space are left
// out of the tokens.
CssDeclaration declaration(CssProperty p, const std::string& text, bool important) {
    CssDeclaration d;
    d.property = p;
    d.important = important;
    d.text = text;
    for (CssToken& k : tokenizeCss(text))
        if (!k.is(T::End))
            d.tokens.push_back(std::move(k));
    while (!d.tokens.empty() && d.tokens.back().is(T::Whitespace))
        d.tokens.pop_back();
    return d;
}

std::string join(const std::vector<std::string>& items) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i)
        s += (i ? ", " : "") + items[i];
    return s;
}

}  // namespace

// t is the progress, and may lie outside [0, 1]. The result may too, since bezier y values and
// linear() outputs are not limited.
double TimingFunction::apply(double t) const {
    switch (kind) {
    case Kind::Linear:
        return t;
    case Kind::CubicBezier: {
        if (t <= 0) {
            // Outside [0, 1] the curve goes on along its end tangents.
            double slope = x1 > 0 ? y1 / x1 : (x2 > 0 ? y2 / x2 : 0);
            // For "ease" the starting slope is 0.1 / 0.25 = 0.4, so t = -0.5 gives -0.2. If the
            // first control point has x = 0, the second one sets the direction.
            return slope * t;
        }
        if (t >= 1) {
            double slope = x2 < 1 ? (y2 - 1) / (x2 - 1) : (x1 < 1 ? (y1 - 1) / (x1 - 1) : 0);
            return 1 + slope * (t - 1);
        }
        // The solver gives the parameter for this progress; the same polynomial with the y values
        // then gives the output.
        double s = solveBezierX(t, x1, x2);
        return ((1 + 3 * y1 - 3 * y2) * s + (3 * y2 - 6 * y1)) * s * s + 3 * y1 * s;
    }
    case Kind::Steps: {
        // steps(4, end) at t = 0.6: floor(2.4) = 2, and 2 / 4 = 0.5. With start the step is 3,
        // giving 0.75.
        double step = std::floor(t * steps);
        if (jump == Jump::Start || jump == Jump::Both)
            step += 1;
        // The number of rises between 0 and 1. For 4 steps at t = 0.6, jump-both gives 3 / 5 and
        // jump-none gives 2 / 3.
        int jumps = jump == Jump::Both ? steps + 1 : jump == Jump::None ? steps - 1 : steps;
        if (t >= 0 && step < 0)
            step = 0;
        // At t = 1, steps(4, start) counts 5 and jump-none counts 4 of 3; the cap brings both to
        // an output of 1. Beyond t = 1 the count may go on.
        if (t <= 1 && step > jumps)
            step = jumps;
        return jumps > 0 ? step / jumps : 0;
    }
    case Kind::Points: {
        if (points.empty())
            return t;
        // Before the first input and after the last, the end outputs are held.
        if (t <= points.front().first)
            return points.front().second;
        if (t >= points.back().first)
            return points.back().second;
        // The comparison is strict, so where two points share an input the later one wins: with
        // (0.5, 0.2) and (0.5, 0.8) followed by (1, 1), t = 0.5 gives 0.8.
        for (size_t i = 1; i < points.size(); ++i)
            if (t < points[i].first || (t == points[i].first && i + 1 == points.size())) {
                auto [x0, y0] = points[i - 1];
                auto [x1p, y1p] = points[i];
                return x1p > x0 ? y0 + (y1p - y0) * (t - x0) / (x1p - x0) : y1p;
            }
        return points.back().second;
    }
    }
    return t;
}

// Commas inside parentheses do not split. Empty items are kept as empty strings, also for empty
// text, so that callers can reject them.
std::vector<std::string> splitCommaList(std::string_view text) {
    std::vector<std::string> out;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // One step past the end acts as a comma and closes the last item.
        char c = i < text.size() ? text[i] : ',';
        if (c == '(')
            ++depth;
        else if (c == ')')
            depth = std::max(0, depth - 1);
        else if (c == ',' && depth == 0) {
            out.emplace_back(trimWhitespace(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    return out;
}

// "0.3s" gives 300. A unit is required, so a plain "0" is no time, and the units are compared in
// lower case. Use ms only after a true result.
bool parseTime(std::string_view text, double& ms) {
    std::vector<CssToken> t = tokenizeCss(text);
    if (t.empty() || !t[0].is(T::Dimension) || (t.size() > 1 && !t[1].is(T::End)))
        return false;
    if (t[0].value == "s")
        ms = t[0].number * 1000;
    else if (t[0].value == "ms")
        ms = t[0].number;
    else
        return false;
    // Rejects a number so large that it became infinite.
    return std::isfinite(ms);
}

// out is written only on success; the work is done on a local value.
bool parseTimingFunction(std::string_view text, TimingFunction& out) {
    std::string v = asciiLower(trimWhitespace(text));
    TimingFunction f;
    auto bezier = [&](float a, float b, float c, float d) {
        f.kind = TimingFunction::Kind::CubicBezier;
        f.x1 = a, f.y1 = b, f.x2 = c, f.y2 = d;
    };
    if (v == "linear") {
        f.kind = TimingFunction::Kind::Linear;
    } else if (v == "ease") {
        bezier(0.25f, 0.1f, 0.25f, 1);
    } else if (v == "ease-in") {
        bezier(0.42f, 0, 1, 1);
    } else if (v == "ease-out") {
        bezier(0, 0, 0.58f, 1);
    } else if (v == "ease-in-out") {
        bezier(0.42f, 0, 0.58f, 1);
    } else if (v == "step-start" || v == "step-end") {
        f.kind = TimingFunction::Kind::Steps;
        f.steps = 1;
        f.jump = v == "step-start" ? TimingFunction::Jump::Start : TimingFunction::Jump::End;
    } else {
        std::string name;
        std::vector<std::vector<CssToken>> args;
        // The text was lowered above, so function names and keywords such as "Jump-End" match in
        // either case.
        if (!functionArgs(v, name, args))
            return false;
        if (name == "cubic-bezier") {
            float n[4];
            if (args.size() != 4)
                return false;
            for (int k = 0; k < 4; ++k) {
                if (args[size_t(k)].size() != 1 || !args[size_t(k)][0].is(T::Number))
                    return false;
                n[k] = float(args[size_t(k)][0].number);
            }
            // Only the x values are limited, to give each progress one output; y may overshoot.
            if (n[0] < 0 || n[0] > 1 || n[2] < 0 || n[2] > 1)
                return false;
            bezier(n[0], n[1], n[2], n[3]);
        } else if (name == "steps") {
            if (args.empty() || args.size() > 2 || args[0].size() != 1 || !args[0][0].is(T::Number) ||
                !args[0][0].integer)
                return false;
            f.kind = TimingFunction::Kind::Steps;
            f.jump = TimingFunction::Jump::End;
            if (args.size() == 2) {
                if (args[1].size() != 1 || !args[1][0].is(T::Ident))
                    return false;
                const std::string& p = args[1][0].value;
                if (p == "start" || p == "jump-start")
                    f.jump = TimingFunction::Jump::Start;
                else if (p == "end" || p == "jump-end")
                    f.jump = TimingFunction::Jump::End;
                else if (p == "jump-none")
                    f.jump = TimingFunction::Jump::None;
                else if (p == "jump-both")
                    f.jump = TimingFunction::Jump::Both;
                else
                    return false;
            }
            // jump-none has one rise fewer than steps, so it needs at least 2 to leave a divisor
            // for apply. The upper limit keeps the conversion to int in range.
            double n = args[0][0].number;
            if (n < 1 || (f.jump == TimingFunction::Jump::None && n < 2) || n > 1e6)
                return false;
            f.steps = int(n);
        } else if (name == "linear") {
            // linear(): outputs with optional input percentages; missing
            // inputs are spread evenly between their neighbours, and an
            // input never goes below the largest before it.
            f.kind = TimingFunction::Kind::Points;
            std::vector<std::pair<double, double>> pts;  // input NaN when not given
            for (auto& a : args) {
                if (a.empty() || a.size() > 3 || !a[0].is(T::Number))
                    return false;
                double out = a[0].number;
                if (a.size() == 1)
                    pts.push_back({NAN, out});
                // Two percentages make a flat piece: "0.5 20% 60%" becomes the points (0.2, 0.5)
                // and (0.6, 0.5).
                for (size_t k = 1; k < a.size(); ++k) {
                    if (!a[k].is(T::Percentage))
                        return false;
                    pts.push_back({a[k].number / 100, out});
                }
            }
            if (pts.size() < 2)
                return false;
            // Both ends get an input before the gaps are filled, so each gap has a known neighbour
            // on either side and the search for j stops.
            if (std::isnan(pts.front().first))
                pts.front().first = 0;
            if (std::isnan(pts.back().first))
                pts.back().first = std::max(1.0, pts.front().first);
            // Raises an input that goes backwards: after 50%, a 20% counts as 50%. This runs
            // before the gaps are filled, so the filled values ascend too, as the search in apply
            // requires.
            double largest = pts.front().first;
            for (auto& p : pts)
                if (!std::isnan(p.first)) {
                    p.first = std::max(p.first, largest);
                    largest = p.first;
                }
            for (size_t i = 1; i < pts.size(); ++i) {
                if (!std::isnan(pts[i].first))
                    continue;
                size_t j = i;
                while (std::isnan(pts[j].first))
                    ++j;
                // In linear(0, 0.3, 0.6, 1) the second and third points have no input. With i = 1
                // and j = 3 they get 1/3 and 2/3.
                double a = pts[i - 1].first, b = pts[j].first;
                for (size_t k = i; k < j; ++k)
                    pts[k].first = a + (b - a) * double(k - i + 1) / double(j - i + 1);
                i = j;
            }
            f.points = std::move(pts);
        } else {
            return false;
        }
    }
    out = f;
    return true;
}

// Checks a complete list, where one bad item rejects the whole value. Wide keywords are accepted
// here only as the entire value.
bool validAnimationLonghand(CssProperty p, std::string_view text) {
    std::string whole = asciiLower(trimWhitespace(text));
    if (isWide(whole))
        return true;
    std::vector<std::string> items = splitCommaList(text);
    if (items.empty())
        return false;
    using P = CssProperty;
    for (const std::string& item : items) {
        std::string v = asciiLower(item);
        if (v.empty())
            return false;
        TimingFunction tf;
        double ms;
        bool ok = false;
        switch (p) {
        case P::TransitionProperty:
            // "none" means no property at all, so it cannot stand beside others in a list.
            ok = isIdentText(item) && !isWide(v) && (v != "none" || items.size() == 1);
            break;
        case P::TransitionDuration:
        case P::AnimationDuration:
            ok = parseTime(v, ms) && ms >= 0;
            break;
        case P::TransitionDelay:
        case P::AnimationDelay:
            // A negative delay is valid, unlike a negative duration.
            ok = parseTime(v, ms);
            break;
        case P::TransitionTimingFunction:
        case P::AnimationTimingFunction:
            ok = parseTimingFunction(v, tf);
            break;
        case P::AnimationName: {
            std::vector<CssToken> t = tokenizeCss(item);
            ok = t.size() >= 1 && (t[0].is(T::Ident) || t[0].is(T::String)) &&
                 (t.size() == 1 || t[1].is(T::End));
            break;
        }
        case P::AnimationIterationCount:
            ok = validIterationCount(v);
            break;
        case P::AnimationDirection:
            ok = v == "normal" || v == "reverse" || v == "alternate" || v == "alternate-reverse";
            break;
        case P::AnimationFillMode:
            ok = v == "none" || v == "forwards" || v == "backwards" || v == "both";
            break;
        case P::AnimationPlayState:
            ok = v == "running" || v == "paused";
            break;
        // Other properties are not handled here and count as invalid.
        default:
            return false;
        }
        if (!ok)
            return false;
    }
    return true;
}

// Returns false for another property name or an invalid value. Declarations are appended only once
// the whole value has been accepted, so a failure leaves out unchanged.
bool expandAnimationShorthand(const std::string& name, std::string_view text, bool important,
                              std::vector<CssDeclaration>& out) {
    using P = CssProperty;
    std::string n = name.compare(0, 8, "-webkit-") == 0 ? name.substr(8) : name;
    bool transition = n == "transition";
    if (!transition && n != "animation")
        return false;
    std::string whole = asciiLower(trimWhitespace(text));
    // The order gives the slot numbers used below. In both tables slot 0 is the name or property,
    // 1 the duration, 2 the timing function and 3 the delay, which lets the two shorthands share
    // the code for times and easing.
    static const P kTransition[] = {P::TransitionProperty, P::TransitionDuration, P::TransitionTimingFunction,
                                    P::TransitionDelay};
    static const P kAnimation[] = {
        P::AnimationName,           P::AnimationDuration,  P::AnimationTimingFunction, P::AnimationDelay,
        P::AnimationIterationCount, P::AnimationDirection, P::AnimationFillMode,       P::AnimationPlayState};
    const P* props = transition ? kTransition : kAnimation;
    size_t count = transition ? 4 : 8;
    if (isWide(whole)) {
        // A wide keyword is handed to each longhand in turn.
        for (size_t k = 0; k < count; ++k)
            out.push_back(declaration(props[k], whole, important));
        return true;
    }
    std::vector<std::string> items = splitCommaList(text);
    std::vector<std::vector<std::string>> lists(count);
    for (const std::string& item : items) {
        std::vector<std::string> c = components(item);
        // A blank item, as a trailing comma leaves, rejects the shorthand.
        if (c.empty())
            return false;
        std::vector<std::string> got(count);
        int times = 0;
        for (const std::string& part : c) {
            std::string v = asciiLower(part);
            double ms;
            TimingFunction tf;
            if (parseTime(v, ms)) {
                // The first time is the duration and may not be negative; the second is the delay
                // and may be. "fade 1s 200ms" fills slot 1 with "1s" and slot 3 with "200ms".
                if (times == 0 && ms < 0)
                    return false;
                if (times >= 2)
                    return false;
                got[times == 0 ? 1 : 3] = v;
                ++times;
            } else if (got[2].empty() && parseTimingFunction(v, tf)) {
                // A second easing keyword is not taken here but tried further down, so in "ease 1s
                // ease" the last word becomes the name.
                got[2] = v;
            } else if (transition) {
                if (v == "normal" || v == "allow-discrete")
                    continue;  // transition-behavior: discrete values never transition here
                if (!got[0].empty() || !isIdentText(part) || isWide(v) || (v == "none" && items.size() > 1))
                    return false;
                got[0] = v;
            } else if (got[4].empty() && validIterationCount(v)) {
                // Keywords are tried before the name, each slot once. In "animation: none" the
                // word lands in the fill mode, and the name still comes out as "none" from its
                // initial value. A second "paused" would be taken as the name.
                got[4] = v;
            } else if (got[5].empty() && validAnimationLonghand(P::AnimationDirection, v)) {
                got[5] = v;
            } else if (got[6].empty() && validAnimationLonghand(P::AnimationFillMode, v)) {
                got[6] = v;
            } else if (got[7].empty() && validAnimationLonghand(P::AnimationPlayState, v)) {
                got[7] = v;
            } else if (got[0].empty() && validAnimationLonghand(P::AnimationName, part) && !isWide(v)) {
                got[0] = part;  // names keep their case
            } else {
                return false;
            }
        }
        static const char* const kTransitionInitial[] = {"all", "0s", "ease", "0s"};
        static const char* const kAnimationInitial[] = {"none", "0s",     "ease", "0s",
                                                        "1",    "normal", "none", "running"};
        // Omitted parts get their initial value, so the lists stay equally long and matching
        // positions belong together: "a 1s, b 2s" gives the names "a, b", the durations "1s, 2s"
        // and the delays "0s, 0s".
        for (size_t k = 0; k < count; ++k)
            lists[k].push_back(got[k].empty() ? (transition ? kTransitionInitial : kAnimationInitial)[k]
                                              : got[k]);
    }
    for (size_t k = 0; k < count; ++k)
        out.push_back(declaration(props[k], join(lists[k]), important));
    return true;
}

}  // namespace wke
