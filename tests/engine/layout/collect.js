// Collects the border-box rect of every element with an id, in viewport
// coordinates: run in the reference browser and in the engine alike.
(function () {
  var out = {};
  var els = document.querySelectorAll('[id]');
  for (var i = 0; i < els.length; i++) {
    var r = els[i].getBoundingClientRect();
    out[els[i].id] = [r.left, r.top, r.width, r.height];
  }
  return out;
})()
