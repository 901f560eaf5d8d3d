// Create Cloud Null: adds a 3-D null where the cloud shows on screen and writes follow expressions
// into the effect's Position X/Y/Z and Rotation X/Y/Z, so that moving or rotating the null moves
// the cloud.
//
// A printf format (run_pending_script): comp item ID, layer index, effect index and the use-spot
// flag as %ld, then the spot (a comp-space point) as three %.17g; every literal percent sign must
// be doubled. Replies "ok", or "no comp", "no layer", "no effect" when the instance is gone (then
// nothing changes).
(function () {
var CID = %ld, LIX = %ld, FIX = %ld, USP = %ld, SPT = [%.17g, %.17g, %.17g];
//@include project_script_lib.js

var FOCALS = [15, 20, 24, 28, 35, 50, 80, 135, 200];

function dot(a, b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
function cross(a, b) {
  return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
}
// Product of two 3 x 3 matrices (arrays of rows).
function mul(a, b) {
  var r = [[], [], []], i, j;
  for (i = 0; i < 3; i++) {
    for (j = 0; j < 3; j++) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  }
  return r;
}
function rX(t) {
  var c = Math.cos(t), s = Math.sin(t);
  return [[1, 0, 0], [0, c, -s], [0, s, c]];
}
function rY(t) {
  var c = Math.cos(t), s = Math.sin(t);
  return [[c, 0, s], [0, 1, 0], [-s, 0, c]];
}
function rZ(t) {
  var c = Math.cos(t), s = Math.sin(t);
  return [[c, -s, 0], [s, c, 0], [0, 0, 1]];
}

// The zoom the cloud's framing refers to: the 50 mm zoom without a user camera; the distance of
// an untouched camera made with a standard lens (no parent, still over the effect layer's time,
// centred, in front of the comp); otherwise the camera's zoom at the layer's start.
function cref(c, l) {
  var W = c.width, H = c.height, m = c.activeCamera, i, j, f;
  if (!userCam(m)) return W * 50 / 36;
  var t0 = l.startTime, t2 = Math.max(t0, l.outPoint - c.frameDuration), ts = [t0, (t0 + t2) / 2, t2];
  var tg = m.property("ADBE Transform Group"), pp = tg.property("ADBE Position"), q = [];
  for (i = 0; i < 3; i++) {
    q[i] = pp.dimensionsSeparated ? [tg.property("ADBE Position_0").valueAtTime(ts[i], false),
                                     tg.property("ADBE Position_1").valueAtTime(ts[i], false),
                                     tg.property("ADBE Position_2").valueAtTime(ts[i], false)]
                                  : pp.valueAtTime(ts[i], false);
  }
  if (!m.parent) {
    f = q[0][2] < 0 && Math.abs(q[0][0] - W / 2) <= 0.01 && Math.abs(q[0][1] - H / 2) <= 0.01;
    for (i = 1; i < 3; i++) {
      for (j = 0; j < 3; j++) if (!(Math.abs(q[i][j] - q[0][j]) <= 1e-6)) f = false;
    }
    for (i = 0; f && i < FOCALS.length; i++) {
      if (Math.abs(-q[0][2] - W * FOCALS[i] / 36) <= 0.01) return -q[0][2];
    }
  }
  return m.property("ADBE Camera Options Group").property("ADBE Camera Zoom").valueAtTime(t0, false);
}

// The offset that keeps an axis where it was when its new expression took over: "+(K)" with K
// the value before minus the value now, in the language's own number text; "" within 0.01.
function kk(before, now) {
  var K = before - now;
  return Math.abs(K) > 0.01 ? "+(" + K + ")" : "";
}

var T = target(CID, LIX, FIX);
if (typeof T == "string") return T;
var comp = T.c, L = T.l, fx = T.f, W = comp.width, H = comp.height, D = Math.PI / 180;
function v(id) {
  return P(fx, id).value;
}

// Metres per comp pixel, normalised to a 1920-pixel-wide comp.
var S = v(142);
if (!(S > 0)) S = 1;
if (W != 1920) S *= 1920 / W;
var alt = v(143), pit = v(146) * D, yaw = v(147) * D, tr = false;
try {
  tr = v(277) >= 0.5;
} catch (x) {}
if (tr && userCam(comp.activeCamera)) pit = 0;
var F = [Math.sin(yaw) * Math.cos(pit), Math.sin(pit), Math.cos(yaw) * Math.cos(pit)];
var R = [Math.cos(yaw), 0, -Math.sin(yaw)], U = cross(F, R);
var zm = 0;
try {
  zm = cref(comp, L);
} catch (x) {}
if (!(zm > 0)) zm = W * 50 / 36;

// Where the cloud's centre shows: its offset from the view, in comp pixels in front of the camera.
var pos = [v(211), v(212), v(213)], d = [pos[0], pos[1] - alt, pos[2]];
var np = [W / 2 + dot(d, R) / S, H / 2 - dot(d, U) / S, dot(d, F) / S - zm];
if (USP && Math.abs(SPT[0] - np[0]) + Math.abs(SPT[1] - np[1]) + Math.abs(SPT[2] - np[2]) > 0.5) np = SPT;

// The null's rotation that gives the cloud's rotation back through the rotation expressions.
var M = mul(mul(rY(v(221) * D), rX(-v(220) * D)), rZ(-v(222) * D));
var nr = [Math.atan2(-M[1][2], M[2][2]) / D, Math.asin(Math.max(-1, Math.min(1, M[0][2]))) / D,
          Math.atan2(-M[0][1], M[0][0]) / D];
var name = newName(comp, "Cloud Null");

app.beginUndoGroup("Create Cloud Null");
try {
  var nl = comp.layers.addNull(comp.duration), k, p;
  nl.name = name;
  nl.threeDLayer = true;
  nl.label = L.label;
  nl.startTime = 0;
  nl.inPoint = 0;
  nl.outPoint = comp.duration;
  var tg = nl.property("ADBE Transform Group");
  tg.property("ADBE Position").setValue(np);
  var rots = ["ADBE Rotate X", "ADBE Rotate Y", "ADBE Rotate Z"];
  for (k = 0; k < 3; k++) if (Math.abs(nr[k]) > 1e-9) tg.property(rots[k]).setValue(nr[k]);
  nl.moveBefore(L);
  shiftLinks(comp, nl.index);

  // The position follow expression: the null's anchor in world space, seen from the comp camera
  // (axes at this layer's start), turned into the effect's metres along its own view.
  var q = JSON_Q(name);
  var ex = "// Nimbrelle: follows the " + q + " layer. Delete this expression to unlink.\n" +
    "var fx=thisProperty.propertyGroup(1);\n" +
    "var n=thisComp.layer(" + q + ");\n" +
    "var p=n.toWorld(n.anchorPoint);\n" +
    "var W=thisComp.width,H=thisComp.height,own=/^Nimbrelle Camera( [0-9]+)?$/;\n" +
    'var S=fx("VantorellNimbrelleH-0142")*1920/W;\n' +
    'var pit=degreesToRadians(fx("VantorellNimbrelleH-0146")),yaw=degreesToRadians(fx("VantorellNimbrelleH-0147"));\n' +
    (tr ? "try{var m=thisComp.activeCamera;if(m.index>=1&&!own.test(m.name))pit=0;}catch(e){}\n" : "") +
    "var ar=[1,0,0],ad=[0,1,0],af=[0,0,1],cpan=0,ctil=0,croll=0;\n" +
    "try{var c=thisComp.activeCamera,t0=thisLayer.startTime," +
    "xr=normalize(c.toWorldVec([1,0,0],t0)),xd=normalize(c.toWorldVec([0,1,0],t0)),xf=normalize(c.toWorldVec([0,0,1],t0))," +
    "cf=[xf[0],-xf[1],xf[2]],cr=[xr[0],-xr[1],xr[2]],pn=Math.atan2(cf[0],cf[2]),tl=Math.asin(clamp(cf[1],-1,1))," +
    "hr=[Math.cos(pn),0,-Math.sin(pn)],hu=cross(cf,hr),rl=Math.atan2(dot(cr,hu),dot(cr,hr));" +
    "ar=xr;ad=xd;af=xf;cpan=pn;ctil=tl;croll=rl;}catch(e){}\n" +
    "var yw=yaw+cpan,pt=pit+ctil,F=[Math.sin(yw)*Math.cos(pt),Math.sin(pt),Math.cos(yw)*Math.cos(pt)]," +
    "nr=[Math.cos(yw),0,-Math.sin(yw)],nu=cross(F,nr)," +
    "R=add(mul(nr,Math.cos(croll)),mul(nu,Math.sin(croll))),U=sub(mul(nu,Math.cos(croll)),mul(nr,Math.sin(croll)));\n" +
    "function cref(){try{var c=thisComp.activeCamera;if(c.index<1||own.test(c.name))return W*50/36;" +
    "var t0=thisLayer.startTime,t2=Math.max(t0,thisLayer.outPoint-thisComp.frameDuration)," +
    "q0=c.toWorld([0,0,0],t0),q1=c.toWorld([0,0,0],(t0+t2)/2),q2=c.toWorld([0,0,0],t2)," +
    "f=[15,20,24,28,35,50,80,135,200],i,ok=q0[2]<0&&Math.abs(q0[0]-W/2)<=0.01&&Math.abs(q0[1]-H/2)<=0.01;" +
    "for(i=0;i<3;i++)if(!(Math.abs(q0[i]-q1[i])<=1e-6&&Math.abs(q0[i]-q2[i])<=1e-6))ok=false;" +
    "for(i=0;ok&&i<f.length;i++)if(Math.abs(-q0[2]-W*f[i]/36)<=0.01)return -q0[2];" +
    "return c.cameraOption.zoom.valueAtTime(t0);}catch(e){return W*50/36;}}\n" +
    "var dv=sub(p,[W/2,H/2,-cref()]),a=dot(dv,ar)*S,b=-dot(dv,ad)*S,cz=dot(dv,af)*S;\n";
  var terms = ["a*R[0]+b*U[0]+cz*F[0]", 'fx("VantorellNimbrelleH-0143")+a*R[1]+b*U[1]+cz*F[1]',
               "a*R[2]+b*U[2]+cz*F[2]"];
  for (k = 0; k < 3; k++) {
    p = P(fx, 211 + k);
    p.expression = ex + terms[k];
    var off = kk(pos[k], p.valueAtTime(comp.time, false));
    if (off) p.expression = ex + terms[k] + off;
  }

  // The rotation follow expressions: the null's world axes as the effect's X, Y, Z rotation.
  var rex = "// Nimbrelle: follows the " + q +
    " layer rotation (orientation, X/Y/Z rotation and parents). Delete to unlink.\n" +
    "var n=thisComp.layer(" + q + ")," +
    "ax=normalize(n.toWorldVec([1,0,0])),ay=normalize(n.toWorldVec([0,1,0])),az=normalize(n.toWorldVec([0,0,1]));\n";
  var rterms = ["radiansToDegrees(Math.asin(clamp(az[1],-1,1)))", "radiansToDegrees(Math.atan2(az[0],az[2]))",
                "radiansToDegrees(Math.atan2(-ax[1],ay[1]))"];
  for (k = 0; k < 3; k++) P(fx, 220 + k).expression = rex + rterms[k];
} finally {
  app.endUndoGroup();
}
return "ok";
})();
