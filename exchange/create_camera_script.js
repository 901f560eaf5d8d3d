// Create Camera: adds a comp camera that takes over the effect's own Tilt and Pan and ties every
// main effect of the comp to it through the hidden Camera Link parameter.
//
// A printf format (run_pending_script): comp item ID, layer index and effect index as %ld; every
// literal percent sign must be doubled. Replies "ok", or "no comp", "no layer", "no effect" when
// the instance is gone (then nothing changes).
(function () {
var CID = %ld, LIX = %ld, FIX = %ld;
//@include project_script_lib.js

// No keyframes and no enabled, non-empty expression: the value is the property's own.
function free(p) {
  return p.numKeys == 0 && !(p.expressionEnabled && p.expression != "");
}

// The determinant of the 3 x 3 matrix with columns a, b, c.
function det(a, b, c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) +
         c[0] * (a[1] * b[2] - a[2] * b[1]);
}

// The Position of the null that the cloud follows, or null. The null is named by the first
// thisComp.layer("...") reference of Position X's enabled expression; it counts when it exists,
// has no parent and its Position is one unseparated 3-D value without keyframes, so that the
// program can move it.
function follower(c, q) {
  var e = q.expressionEnabled ? String(q.expression) : "", i = e.indexOf('thisComp.layer("'), r, l, k, ps;
  if (i < 0) return null;
  r = unq(e, i + 15);
  if (!r) return null;
  for (k = 1; k <= c.numLayers; k++) {
    l = c.layer(k);
    if (l.name == r.v) break;
  }
  if (k > c.numLayers || l.parent) return null;
  ps = l.property("ADBE Transform Group").property("ADBE Position");
  if (ps.numKeys != 0 || ps.dimensionsSeparated || ps.value.length != 3) return null;
  return ps;
}

// Position X, Y, Z of the effect at comp time t, after expressions.
function ev(px, t) {
  return [px[0].valueAtTime(t, false), px[1].valueAtTime(t, false), px[2].valueAtTime(t, false)];
}

var T = target(CID, LIX, FIX);
if (typeof T == "string") return T;
var comp = T.c, fx = T.f, W = comp.width, H = comp.height, D = Math.PI / 180;
// The zoom of a 50 mm lens on 36 mm film.
var z50 = W * 50 / 36;
var lock = false;
try {
  lock = P(fx, 244).value == 1;
} catch (x) {}
var tilt = P(fx, 146), pan = P(fx, 147), move = free(tilt) && free(pan);
var p = tilt.value, h = pan.value, fov = P(fx, 148).value;
var Z = lock ? (W / 2) / Math.tan(fov * D / 2) : z50;
var px = [P(fx, 211), P(fx, 212), P(fx, 213)];
var nul = follower(comp, px[0]);
var r0 = [px[0].value, px[1].value, px[2].value];

app.beginUndoGroup("Create Camera");
try {
  var pc = move ? p * D : 0, hc = move ? h * D : 0;
  var cam = comp.layers.addCamera(newName(comp, "Nimbrelle Camera"), [W / 2, H / 2]);
  shiftLinks(comp, cam.index);
  var tg = cam.property("ADBE Transform Group");
  tg.property("ADBE Position").setValue([W / 2, H / 2, -z50]);
  tg.property("ADBE Anchor Point").setValue([W / 2 + z50 * Math.sin(hc) * Math.cos(pc),
                                             H / 2 - z50 * Math.sin(pc),
                                             -z50 + z50 * Math.cos(hc) * Math.cos(pc)]);
  cam.property("ADBE Camera Options Group").property("ADBE Camera Zoom").setValue(Z);
  // The camera now carries the effect's view.
  if (move) {
    tilt.setValue(0);
    pan.setValue(0);
  }
  // The new camera changes what the follow expressions give: move the null until they give the
  // cloud's old place again, solving the (linear) 3 x 3 system by Cramer's rule with columns
  // measured by moving the null 100 px along each axis.
  if (nul) {
    var tc = comp.time, N0 = nul.value, e0 = ev(px, tc), A = [], k, j, q, ek;
    for (k = 0; k < 3; k++) {
      q = [N0[0], N0[1], N0[2]];
      q[k] += 100;
      nul.setValue(q);
      ek = ev(px, tc);
      A[k] = [];
      for (j = 0; j < 3; j++) A[k][j] = (ek[j] - e0[j]) / 100;
    }
    var dd = [r0[0] - e0[0], r0[1] - e0[1], r0[2] - e0[2]], dA = det(A[0], A[1], A[2]);
    nul.setValue(Math.abs(dA) > 1e-12 ? [N0[0] + det(dd, A[1], A[2]) / dA,
                                         N0[1] + det(A[0], dd, A[2]) / dA,
                                         N0[2] + det(A[0], A[1], dd) / dA]
                                      : [N0[0], N0[1], N0[2]]);
  }
  // Every main effect of the comp renders through the new camera.
  for (j = 1; j <= comp.numLayers; j++) {
    var par = comp.layer(j).property("ADBE Effect Parade");
    for (k = 1; par && k <= par.numProperties; k++) {
      try {
        if (par.property(k).matchName == MN) P(par.property(k), 260).setValue(cam.id);
      } catch (x) {}
    }
  }
} finally {
  app.endUndoGroup();
}
return "ok";
})();
