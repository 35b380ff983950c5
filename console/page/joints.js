// The robot: a figure with every joint placed on it and coloured by its
// state, the joints by name with a number field and a slider each (in the
// description's units, degrees or ICS units), and the servos' tuning. Moves go out one at a time: while one is on its way only
// the latest target of each joint is kept, and sent when it ends, so a
// slider dragged or stepped with the keys never queues a backlog.
'use strict';

// The servos' working range, from the wire's header (wire.js).
const MIN_POSITION = HALVO_WIRE.position_min;
const MAX_POSITION = HALVO_WIRE.position_max;
const CENTRE_POSITION = HALVO_WIRE.position_centre;
const MOVE_MS = 300;
// Further than this from its target, a held servo is drawn as moving.
const MOVING_BY = 80;

// The robot description's joints, by servo ID ({name, id, min, max,
// min_value, max_value, zero_position, positions_per_value}); empty without
// one, and then every joint is named by its ID and goes by servo position.
const robot = { name: '', units: 'ics', joints: new Map() };
let servosById = new Map();  // the status's servos
let selectedJoint = -1;

function jointLabel(id) {
  const joint = robot.joints.get(id);
  return joint && joint.name ? joint.name : 'ID ' + id;
}

// A described joint is shown and set in its description's units. The
// conversion is the engine's, served with the description: value =
// (position - zero_position) / positions_per_value. Other servos go by
// position.
function valueOf(id, position) {
  const joint = robot.joints.get(id);
  return joint ? (position - joint.zero_position) / joint.positions_per_value : position;
}

function positionOf(id, value) {
  const joint = robot.joints.get(id);
  return joint ? Math.round(joint.zero_position + value * joint.positions_per_value) : value;
}

function inDegrees(id) { return robot.units === 'degrees' && robot.joints.has(id); }

// A position as the page shows it: degrees to a tenth, units whole.
function shownValue(id, position) {
  if (!robot.joints.has(id)) return String(position);
  const value = valueOf(id, position);
  // A tenth either side of 0 is shown as 0, not "-0.0".
  return inDegrees(id) ? (Math.abs(value) < 0.05 ? 0 : value).toFixed(1) : String(Math.round(value) || 0);
}

function servoState(servo) {
  if (servo.mode === 'no answer') return 'silent';
  if (servo.mode === 'free') return 'free';
  if (servo.target > 0 && servo.position > 0 && Math.abs(servo.position - servo.target) > MOVING_BY) {
    return 'moving';
  }
  return 'held';
}

// ---- one move at a time --------------------------------------------------

const mover = { pending: new Map(), inFlight: 0 };
// Moves sent, and the most on their way at once, for whoever watches.
window.halvoMovesSent = 0;
window.halvoMostInFlight = 0;

function requestMove(id, position) {
  mover.pending.set(id, position);
  pumpMoves();
}

async function pumpMoves() {
  if (mover.inFlight > 0 || mover.pending.size === 0) return;
  const targets = Object.fromEntries(mover.pending);
  mover.pending.clear();
  mover.inFlight += 1;
  window.halvoMovesSent += 1;
  window.halvoMostInFlight = Math.max(window.halvoMostInFlight, mover.inFlight);
  await call('goto', { targets: targets, duration_ms: MOVE_MS });
  mover.inFlight -= 1;
  pumpMoves();
}

function dropMoves() { mover.pending.clear(); }

// ---- the figure ------------------------------------------------------------

// Places on a humanoid seen from the front (its right on the left), in a
// 200 x 300 box: where a joint of that part and side is drawn.
const PLACES = {
  head: [100, 38], waist: [100, 138],
  shoulder: [70, 74], upper_arm: [58, 88], elbow: [50, 112], wrist: [45, 138],
  hip: [84, 152], thigh: [82, 178], knee: [80, 212], ankle: [80, 252], foot: [80, 270],
};
// Without a description: the parts in the order IDs are usually given on a
// humanoid of 22 servos.
const DEFAULT_ORDER = [
  ['head', 0], ['waist', 0],
  ['shoulder', 1], ['upper_arm', 1], ['elbow', 1], ['wrist', 1],
  ['shoulder', -1], ['upper_arm', -1], ['elbow', -1], ['wrist', -1],
  ['hip', 1], ['hip', 1], ['thigh', 1], ['knee', 1], ['ankle', 1], ['foot', 1],
  ['hip', -1], ['hip', -1], ['thigh', -1], ['knee', -1], ['ankle', -1], ['foot', -1],
];
const BONES = [
  [[100, 54], [100, 74]], [[62, 74], [138, 74]], [[100, 74], [100, 150]], [[82, 150], [118, 150]],
  [[62, 74], [45, 140]], [[138, 74], [155, 140]], [[82, 150], [80, 272]], [[118, 150], [120, 272]],
];

// A joint's part and side from its name: "right_elbow", "l_knee_pitch".
function partOf(name) {
  const n = name.toLowerCase();
  const side = /(^|[_\s-])(r|right)([_\s-]|$)|^right/.test(n) ? 1
    : /(^|[_\s-])(l|left)([_\s-]|$)|^left/.test(n) ? -1 : 0;
  const parts = [['head', /head|neck/], ['waist', /waist|torso|hip_yaw_body|chest/],
    ['wrist', /wrist|hand|grip/], ['elbow', /elbow|forearm/], ['upper_arm', /upper_arm|arm_roll|arm/],
    ['shoulder', /shoulder/], ['knee', /knee|shin/], ['ankle', /ankle/], ['foot', /foot|toe/],
    ['thigh', /thigh/], ['hip', /hip|leg/]];
  for (const [part, pattern] of parts) if (pattern.test(n)) return [part, side];
  return null;
}

function placeJoints(servos) {
  const used = new Map();
  const places = new Map();
  servos.forEach((servo, i) => {
    const joint = robot.joints.get(servo.id);
    let part = joint && joint.name ? partOf(joint.name) : null;
    if (part === null) part = DEFAULT_ORDER[i % DEFAULT_ORDER.length];
    let [x, y] = PLACES[part[0]];
    if (part[1] === -1) x = 200 - x;
    const key = part[0] + part[1];
    const n = used.get(key) || 0;
    used.set(key, n + 1);
    // Two joints of one part sit side by side, outwards.
    places.set(servo.id, [x + (n % 2) * 12 * (part[1] === 1 ? -1 : 1), y + Math.floor(n / 2) * 12]);
  });
  return places;
}

function svg(name, attributes) {
  const element = document.createElementNS('http://www.w3.org/2000/svg', name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  return element;
}

function drawFigure(servos) {
  const figure = $('figure');
  const places = placeJoints(servos);
  const parts = [svg('circle', { cx: 100, cy: 32, r: 18, class: 'head' })];
  for (const [a, b] of BONES) {
    parts.push(svg('line', { x1: a[0], y1: a[1], x2: b[0], y2: b[1], class: 'bone' }));
  }
  for (const servo of servos) {
    const [x, y] = places.get(servo.id);
    const dot = svg('circle', { cx: x, cy: y, r: 6.5, class: 'joint', 'data-servo': servo.id });
    const title = svg('title', {});
    title.textContent = jointLabel(servo.id);
    dot.appendChild(title);
    dot.addEventListener('click', () => selectJoint(servo.id, true));
    parts.push(dot);
    const label = svg('text', { x: x, y: y - 8.5 });
    label.textContent = String(servo.id);
    parts.push(label);
  }
  figure.replaceChildren(...parts);
}

function selectJoint(id, scroll) {
  selectedJoint = id;
  for (const element of document.querySelectorAll('[data-servo]')) {
    element.classList.toggle('selected', Number(element.dataset.servo) === id);
  }
  const row = document.querySelector('.joint[data-servo="' + id + '"]');
  if (row && scroll) row.scrollIntoView({ block: 'nearest' });
  onPlotStatus();
  requestDraw();
}

// ---- the joints ------------------------------------------------------------

function jointRow(servo) {
  const row = document.createElement('div');
  row.className = 'joint';
  row.dataset.servo = String(servo.id);
  const name = document.createElement('span');
  name.className = 'name';
  const dot = document.createElement('i');
  dot.className = 'dot';
  // Ticked: freed and sampled when the motion is taught by hand.
  const teach = document.createElement('input');
  teach.type = 'checkbox';
  teach.className = 'teach';
  teach.title = 'teach ' + jointLabel(servo.id) + ' by hand: freed and sampled while the others are held';
  name.append(teach, dot, document.createTextNode(jointLabel(servo.id)));
  name.title = 'servo ' + servo.id;
  name.addEventListener('click', () => selectJoint(servo.id, false));
  // A described joint goes as far as its limits, in its units; others the
  // working range.
  const joint = robot.joints.get(servo.id);
  const low = String(joint ? joint.min_value : MIN_POSITION);
  const high = String(joint ? joint.max_value : MAX_POSITION);
  const unit = inDegrees(servo.id) ? ' degrees' : '';
  const step = inDegrees(servo.id) ? '0.1' : '1';
  const slider = document.createElement('input');
  slider.type = 'range';
  slider.min = low;
  slider.max = high;
  slider.step = step;
  slider.className = 'move';
  slider.title = 'moves ' + jointLabel(servo.id) + ' there, one move at a time';
  const field = document.createElement('input');
  field.type = 'number';
  field.min = low;
  field.max = high;
  field.step = step;
  field.className = 'target';
  field.title = (joint ? 'target' : 'target position') + ', ' + low + ' to ' + high + unit;
  // Each step of a drag or a key (input), and where a drag ends (change):
  // the latest one is the target.
  for (const event of ['input', 'change']) {
    slider.addEventListener(event, () => {
      field.value = slider.value;
      requestMove(servo.id, positionOf(servo.id, Number(slider.value)));
    });
  }
  field.addEventListener('change', () => {
    const value = Number(field.value);
    const whole = inDegrees(servo.id) || Number.isInteger(value);
    if (field.value === '' || !Number.isFinite(value) || !whole || value < Number(low) || value > Number(high)) {
      show(jointLabel(servo.id) + ': a ' + (joint ? 'value' : 'position') + ' is ' +
        (inDegrees(servo.id) ? 'a number ' : 'a whole number ') + low + ' to ' + high + unit, true);
      return;
    }
    slider.value = field.value;
    requestMove(servo.id, positionOf(servo.id, value));
  });
  const position = document.createElement('span');
  position.className = 'position';
  position.title = 'where it reports being' + unit;
  const buttons = document.createElement('span');
  buttons.className = 'buttons';
  for (const action of ['hold', 'free']) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = action;
    button.className = action;
    button.addEventListener('click', () => call('servos/' + servo.id + '/' + action));
    buttons.appendChild(button);
  }
  row.append(name, slider, field, position, buttons);
  return row;
}

// A row's slider and field at a servo position, in the row's units.
function setTarget(row, position) {
  const id = Number(row.dataset.servo);
  for (const selector of ['input.move', 'input.target']) {
    const input = row.querySelector(selector);
    if (document.activeElement !== input) input.value = shownValue(id, position);
  }
}

function reportPosition(id, position) {
  const cell = document.querySelector('.joint[data-servo="' + id + '"] .position');
  if (cell) cell.textContent = shownValue(id, position);
}

let shownIds = '';

function showJoints(status) {
  const servos = status.servos;
  servosById = new Map(servos.map((s) => [s.id, s]));
  const rows = $('joint-rows');
  const ids = servos.map((s) => s.id).join(',') + '|' + robot.name;
  if (ids !== shownIds) {
    rows.replaceChildren(...servos.map(jointRow));
    showTuningRows(servos);
    drawFigure(servos);
    shownIds = ids;
    for (const servo of servos) {
      setTarget(rows.querySelector('.joint[data-servo="' + servo.id + '"]'),
        servo.target > 0 ? servo.target : (servo.position > 0 ? servo.position : CENTRE_POSITION));
    }
    if (selectedJoint >= 0) selectJoint(selectedJoint, false);
  }
  $('no-servos').classList.toggle('hidden', servos.length > 0);
  for (const servo of servos) {
    const row = rows.querySelector('.joint[data-servo="' + servo.id + '"]');
    const state = servoState(servo);
    row.querySelector('.dot').className = 'dot ' + state;
    row.querySelector('.position').textContent = servo.position === -1 ? '?' : shownValue(servo.id, servo.position);
    row.title = jointLabel(servo.id) + ': ' + servo.mode;
    const dot = document.querySelector('#figure circle[data-servo="' + servo.id + '"]');
    if (dot) dot.setAttribute('class', 'joint ' + state + (servo.id === selectedJoint ? ' selected' : ''));
    // A joint the page is not moving follows what the console holds it at.
    if (!mover.pending.has(servo.id) && mover.inFlight === 0 && servo.target > 0) setTarget(row, servo.target);
    showTuning(servo);
  }
}

// ---- tuning ----------------------------------------------------------------

const TUNING = [['stretch', 127], ['speed', 127], ['current_limit', 63]];
const currentLimits = new Map();  // what this page set: a servo does not tell it

function robotKey() {
  const ids = [...servosById.keys()].join(',');
  return 'halvo-tuning ' + (robot.name || $('link-port').textContent) + ' ' + ids;
}

function tuningField(id, what, max) {
  const field = document.createElement('input');
  field.type = 'number';
  field.min = '1';
  field.max = String(max);
  field.step = '1';
  field.className = what;
  field.title = what.replace('_', ' ') + ', 1-' + max;
  if (what === 'current_limit') field.placeholder = '?';
  field.addEventListener('change', async () => {
    const value = Number(field.value);
    if (!Number.isInteger(value) || value < 1 || value > max) {
      show(what.replace('_', ' ') + ' must be a whole number 1-' + max, true);
      return;
    }
    if (await call('servos/' + id + '/' + what, { value: value }) && what === 'current_limit') {
      currentLimits.set(id, value);
    }
  });
  return field;
}

function showTuningRows(servos) {
  $('tuning-rows').replaceChildren(...servos.map((servo) => {
    const row = document.createElement('tr');
    row.dataset.servo = String(servo.id);
    const name = document.createElement('td');
    name.textContent = jointLabel(servo.id);
    row.appendChild(name);
    for (const [what, max] of TUNING) {
      const cell = document.createElement('td');
      cell.appendChild(tuningField(servo.id, what, max));
      row.appendChild(cell);
    }
    const current = document.createElement('td');
    current.className = 'current num';
    row.appendChild(current);
    return row;
  }));
}

// The fields show what the servos reported, unless one is being typed in.
function showTuning(servo) {
  const row = document.querySelector('#tuning-rows tr[data-servo="' + servo.id + '"]');
  if (!row) return;
  const values = { stretch: servo.stretch, speed: servo.speed, current_limit: currentLimits.get(servo.id) };
  for (const [what] of TUNING) {
    const field = row.querySelector('input.' + what);
    const value = values[what];
    if (document.activeElement !== field && value !== undefined && value > 0) field.value = String(value);
  }
  row.querySelector('td.current').textContent = servo.current === -1 ? '?' : servo.current;
}

function saveTuning() {
  const saved = {};
  for (const row of document.querySelectorAll('#tuning-rows tr')) {
    const values = {};
    for (const [what] of TUNING) {
      const value = Number(row.querySelector('input.' + what).value);
      if (Number.isInteger(value) && value > 0) values[what] = value;
    }
    saved[row.dataset.servo] = values;
  }
  window.localStorage.setItem(robotKey(), JSON.stringify(saved));
  $('tuning-state').textContent = 'saved for ' + robotKey().slice('halvo-tuning '.length);
}

async function applyTuning() {
  const text = window.localStorage.getItem(robotKey());
  if (!text) {
    show('tuning: nothing is saved for this robot yet', true);
    return;
  }
  let sent = 0;
  for (const [id, values] of Object.entries(JSON.parse(text))) {
    if (!servosById.has(Number(id))) continue;
    for (const [what, value] of Object.entries(values)) {
      if (!(await call('servos/' + id + '/' + what, { value: value }))) return;
      if (what === 'current_limit') currentLimits.set(Number(id), value);
      sent += 1;
    }
  }
  $('tuning-state').textContent = 'applied ' + sent + ' saved values';
}

async function loadRobot() {
  try {
    const description = await getJson('robot');
    robot.name = description.name || '';
    robot.units = description.units || 'ics';
    robot.joints = new Map((description.joints || []).map((j) => [j.id, j]));
    $('robot-name').textContent = robot.name +
      (robot.joints.size > 0 ? ', joints in ' + (robot.units === 'degrees' ? 'degrees' : 'ICS units') : '');
    shownIds = '';
  } catch (error) {
    robot.joints = new Map();  // no description: the joints go by their IDs
  }
}

function setupJoints() {
  statusListeners.push(showJoints);
  $('tuning-save').addEventListener('click', saveTuning);
  $('tuning-apply').addEventListener('click', applyTuning);
  $('stop-all').addEventListener('click', () => { dropMoves(); call('stop'); });
  $('free-all').addEventListener('click', () => { dropMoves(); call('free-all'); });
}
