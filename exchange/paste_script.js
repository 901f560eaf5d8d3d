// Paste and Link: the body that follows the request object R (built by build_paste_script) inside
// the program's function. Writes R's values, or for a Link expressions that follow the source
// effect, into the target instance inside one undo group, and replies "ok " with the number of
// parameters it changed, or "no comp", "no layer", "no effect" when the target is gone.
//
// Text from the project (comp, layer and effect names, expressions) is only read as data: names
// reach the expressions this writes through JSON_Q, and expressions are examined character by
// character (bare, isLink), never evaluated.
//
// Host's language: ES3 ExtendScript. No JSON, no Array.prototype.indexOf/map/forEach, no trim.
//@include project_script_lib.js

var SM = "VantorellNimbrelleSkyMatch";
var q = JSON_Q;

// In layer l's effects: the effect at 1-based index i when its matchName is m, else the first
// effect whose matchName is m, else null. m defaults to the main effect's match name.
function fxOf(l, i, m) {
  var par = null, k;
  if (!m) m = MN;
  try {
    par = l.property("ADBE Effect Parade");
  } catch (x) {}
  if (!par) return null;
  if (i >= 1 && i <= par.numProperties && par.property(i).matchName == m) return par.property(i);
  for (k = 1; k <= par.numProperties; k++) {
    if (par.property(k).matchName == m) return par.property(k);
  }
  return null;
}

// The white space removed from both ends of an expression (the characters ES5's trim removes).
var WS = "\u0009\u000a\u000b\u000c\u000d\u0020\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005" +
    "\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000\ufeff";

// e with every double-quoted string literal emptied to "" (a backslash escapes the character after
// it) and the white space at both ends removed.
function bare(e) {
  var s = String(e), o = "", i = 0, a, b, c;
  while (i < s.length) {
    c = s.charAt(i);
    if (c != '"') {
      o += c;
      i++;
      continue;
    }
    o += '""';
    for (i++; i < s.length && s.charAt(i) != '"'; i++) {
      if (s.charAt(i) == "\\") i++;
    }
    i++;
  }
  a = 0;
  b = o.length;
  while (a < b && WS.indexOf(o.charAt(a)) >= 0) a++;
  while (b > a && WS.indexOf(o.charAt(b - 1)) >= 0) b--;
  return o.substring(a, b);
}

// In s at i: a call with one argument that is an empty string literal or a run of digits. The
// index just after it, or -1.
function arg(s, i) {
  var k = i + 1;
  if (s.charAt(i) != "(") return -1;
  if (s.substr(k, 2) == '""') k += 2;
  else {
    while (k < s.length && s.charAt(k) >= "0" && s.charAt(k) <= "9") k++;
  }
  if (k == i + 1 || s.charAt(k) != ")") return -1;
  return k + 1;
}

// Whether expression e is one of our links: thisComp or comp(""), then .layer(A), .effect(A) and a
// final call (A), where each A is an empty string literal or digits, once e is bare.
function isLink(e) {
  var s = bare(e), i;
  if (s.substr(0, 8) == "thisComp") i = 8;
  else if (s.substr(0, 8) == 'comp("")') i = 8;
  else return false;
  if (s.substr(i, 6) != ".layer") return false;
  i = arg(s, i + 6);
  if (i < 0 || s.substr(i, 7) != ".effect") return false;
  i = arg(s, i + 7);
  if (i < 0) return false;
  return arg(s, i) == s.length;
}

// Whether a property value a is the value b: arrays component by component over the shorter
// length, numbers relative to b.
function same(a, b) {
  var i, n;
  if (a instanceof Array && b instanceof Array) {
    n = a.length < b.length ? a.length : b.length;
    for (i = 0; i < n; i++) {
      if (!(Math.abs(a[i] - b[i]) <= 1e-7)) return false;
    }
    return true;
  }
  if (typeof a == "number" && typeof b == "number") {
    return Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b));
  }
  return false;
}

// Writes v into p at comp time t (a key when p is animated), dropping a link expression on the
// way; any other expression stays. Whether anything changed.
function put(p, v, t) {
  var ch = false;
  if (!p) return false;
  if (p.expression != "" && isLink(p.expression)) {
    p.expression = "";
    ch = true;
  }
  if (!same(p.valueAtTime(t, true), v)) {
    if (p.numKeys > 0) p.setValueAtTime(t, v);
    else p.setValue(v);
    ch = true;
  }
  return ch;
}

// The source of a group: {c: comp, l: layer, f: effect}, or null when any of them is gone. The
// layer is found by its ID, or by index only in a host whose layers have no ID.
function srcOf(s) {
  var c = null, l = null, f, i;
  try {
    c = app.project.itemByID(s.comp);
    if (!(c instanceof CompItem)) return null;
    for (i = 1; i <= c.numLayers; i++) {
      if (c.layer(i).id == s.layer) {
        l = c.layer(i);
        break;
      }
    }
    if (!l && s.idx >= 1 && s.idx <= c.numLayers && !("id" in c.layer(s.idx))) l = c.layer(s.idx);
    if (!l) return null;
    f = fxOf(l, s.fx, s.sm ? SM : MN);
    if (!f) return null;
  } catch (x) {
    return null;
  }
  return {c: c, l: l, f: f};
}

// Layer l of comp c in an expression: its name when no other layer of c has it, else its index.
function layerRef(c, l) {
  var k, n = 0;
  for (k = 1; k <= c.numLayers; k++) {
    if (c.layer(k).name == l.name) n++;
  }
  return n == 1 ? q(l.name) : String(l.index);
}

// Effect f of layer l in an expression: its match name when it is the layer's only effect with
// that match name, else its name.
function fxRef(l, f) {
  var par = l.property("ADBE Effect Parade"), k, n = 0;
  for (k = 1; k <= par.numProperties; k++) {
    if (par.property(k).matchName == f.matchName) n++;
  }
  return n == 1 ? q(f.matchName) : q(f.name);
}

var comp = null, L, fx;
try {
  comp = app.project.itemByID(R.comp);
} catch (x) {}
if (!(comp instanceof CompItem)) return "no comp";
if (!(R.layer >= 1 && R.layer <= comp.numLayers)) return "no layer";
L = comp.layer(R.layer);
fx = fxOf(L, R.fx);
if (!fx) return "no effect";

var t = comp.time, look = false, n = 0, g, G, S, base, k, e, dp, sp, ex, ch, pr;
app.beginUndoGroup(R.undo);
try {
  for (g = 0; g < R.groups.length; g++) {
    G = R.groups[g];
    S = R.link ? srcOf(G.src) : null;
    base = null;
    // A link of the instance to itself would make every expression read itself.
    if (S && S.c.id == comp.id && S.l.index == L.index && S.f.propertyIndex == fx.propertyIndex) continue;
    if (S) {
      base = (S.c.id == comp.id ? "thisComp" : "comp(" + q(S.c.name) + ")") + ".layer(" +
          layerRef(S.c, S.l) + ").effect(" + fxRef(S.l, S.f) + ")";
    }
    for (k = 0; k < G.p.length; k++) {
      e = G.p[k];
      dp = P(fx, e[0]);
      if (!dp) continue;
      ch = false;
      try {
        if (base && e[3] == 1) {
          sp = G.src.sm ? S.f.property(e[4]) : P(S.f, e[0]);
          if (!sp) continue;
          // The value under the expression, so that the parameter keeps it if the link goes.
          if (dp.numKeys == 0 && !same(dp.valueAtTime(t, true), e[1])) dp.setValue(e[1]);
          ex = base + "(" + q(sp.matchName) + ")";
          if (dp.expression != ex || !dp.expressionEnabled) {
            dp.expression = ex;
            if (!dp.expressionEnabled) dp.expressionEnabled = true;
            ch = true;
          }
        } else {
          ch = put(dp, e[1], t);
        }
      } catch (x) {
        ch = false;
      }
      if (ch) {
        n++;
        if (e[2] == 1) look = true;
      }
    }
  }
  // A changed look parameter makes the settings no longer the preset's: Preset becomes Custom.
  if (look) {
    pr = P(fx, 101);
    if (pr && pr.valueAtTime(t, true) != 1) {
      if (pr.numKeys > 0) pr.setValueAtTime(t, 1);
      else pr.setValue(1);
    }
  }
} finally {
  app.endUndoGroup();
}
return "ok " + n;
