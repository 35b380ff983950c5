// The console's page: the link's status and the servo list from the
// "status" events, the plots from the "reading" events of /api/live, and
// every control a POST to the JSON API. The server checks every value
// again; the limits here only keep the controls honest.
'use strict';

const token = new URLSearchParams(window.location.search).get('token') || '';
const WINDOW_S = 30;
const AD_PORTS = 11;
const PIO_BITS = [0, 1, 2, 3, 5];

const $ = (id) => document.getElementById(id);

function show(text, isError) {
  const line = $('message');
  line.textContent = text;
  line.className = 'panel' + (isError ? ' error' : '');
}

async function call(path, body) {
  try {
    const response = await fetch('/api/' + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Halvo-Token': token },
      body: JSON.stringify(body || {}),
    });
    const answer = await response.json();
    if (!response.ok) {
      show(path + ': ' + answer.error, true);
      return null;
    }
    show('', false);
    return answer;
  } catch (error) {
    show(path + ': the console does not answer (' + error.message + ')', true);
    return null;
  }
}

// ---- plots -------------------------------------------------------------

function color(i, n) { return 'hsl(' + Math.round((360 * i) / Math.max(n, 1)) + ', 65%, 45%)'; }

function makeChart(canvasId, yTitle, stepped) {
  return new Chart($(canvasId), {
    type: 'line',
    data: { datasets: [] },
    options: {
      animation: false,
      parsing: false,
      normalized: true,
      maintainAspectRatio: false,
      elements: { point: { radius: 0 }, line: { borderWidth: 1.5, stepped: stepped } },
      scales: {
        x: { type: 'linear', title: { display: true, text: 's' } },
        y: { title: { display: true, text: yTitle } },
      },
      plugins: { legend: { position: 'top', labels: { boxWidth: 8, font: { size: 10 } } } },
    },
  });
}

const plots = {};
let servoDatasets = new Map();  // servo ID -> dataset of plots.servos

function setupPlots() {
  plots.analog = makeChart('plot-analog', 'analog value', false);
  for (let port = 0; port < AD_PORTS; ++port) {
    plots.analog.data.datasets.push({ label: 'AD' + port, data: [], borderColor: color(port, AD_PORTS) });
  }
  plots.digital = makeChart('plot-digital', 'port', true);
  PIO_BITS.forEach((bit, i) => {
    plots.digital.data.datasets.push({ label: 'PIO' + bit, data: [], borderColor: color(i, PIO_BITS.length) });
  });
  plots.servos = makeChart('plot-servos', 'position', false);
}

function servoDataset(id) {
  let set = servoDatasets.get(id);
  if (!set) {
    set = { label: 'ID ' + id, data: [] };
    servoDatasets.set(id, set);
    plots.servos.data.datasets.push(set);
    const n = plots.servos.data.datasets.length;
    plots.servos.data.datasets.forEach((d, i) => { d.borderColor = color(i, n); });
  }
  return set;
}

function trim(data, oldest) {
  let drop = 0;
  while (drop < data.length && data[drop].x < oldest) ++drop;
  if (drop > 0) data.splice(0, drop);
}

let pendingDraw = false;
let lastT = 0;
const arrivals = [];
// Readings taken in so far, and the last milliseconds from a reading on the
// line to its drawing on the page (system clock, the same machine's), for
// whoever watches the page: the tests and bench/run.
window.halvoReadings = 0;
window.halvoLatencies = [];
let undrawn = [];

function onReading(reading) {
  window.halvoReadings += 1;
  undrawn.push(reading.w);
  const t = reading.t / 1000;
  lastT = t;
  arrivals.push(performance.now());
  while (arrivals.length > 0 && arrivals[0] < performance.now() - 2000) arrivals.shift();
  for (const [port, value] of Object.entries(reading.ad)) {
    plots.analog.data.datasets[Number(port)].data.push({ x: t, y: value });
  }
  if (reading.pio >= 0) {
    // Each port a step line of its own, one above the other.
    PIO_BITS.forEach((bit, i) => {
      plots.digital.data.datasets[i].data.push({ x: t, y: i * 1.5 + ((reading.pio >> bit) & 1) });
    });
  }
  for (const [id, position] of Object.entries(reading.servos)) {
    servoDataset(Number(id)).data.push({ x: t, y: position });
    const cell = document.querySelector('tr[data-servo="' + id + '"] td.position');
    if (cell) cell.textContent = position;
  }
  if (!pendingDraw) {
    pendingDraw = true;
    window.requestAnimationFrame(draw);
  }
}

function draw() {
  pendingDraw = false;
  const oldest = lastT - WINDOW_S;
  for (const chart of Object.values(plots)) {
    chart.data.datasets.forEach((d) => trim(d.data, oldest));
    chart.options.scales.x.min = Math.max(0, oldest);
    chart.options.scales.x.max = Math.max(lastT, WINDOW_S);
    chart.update('none');
  }
  const drawn = performance.timeOrigin + performance.now();
  for (const w of undrawn) window.halvoLatencies.push(drawn - w);
  undrawn = [];
  if (window.halvoLatencies.length > 2000) window.halvoLatencies.splice(0, 1000);
  $('rate').textContent = (arrivals.length / 2).toFixed(0) + ' readings/s';
}

// ---- link status and servo list ----------------------------------------

function setState(name) {
  const state = $('link-state');
  state.textContent = name;
  state.className = 'state ' + name.replace(' ', '-');
}

function numberField(id, what, max) {
  const cell = document.createElement('td');
  const field = document.createElement('input');
  field.type = 'number';
  field.min = '1';
  field.max = String(max);
  field.step = '1';
  field.className = what;
  field.title = what + ', 1-' + max;
  field.addEventListener('change', async () => {
    const value = Number(field.value);
    if (!Number.isInteger(value) || value < 1 || value > max) {
      show(what + ' must be a whole number 1-' + max, true);
      return;
    }
    await call('servos/' + id + '/' + what, { value: value });
  });
  cell.appendChild(field);
  return cell;
}

function servoRow(servo) {
  const row = document.createElement('tr');
  row.dataset.servo = String(servo.id);
  for (const name of ['id', 'position', 'stretch', 'speed', 'current', 'mode']) {
    const cell = document.createElement('td');
    cell.className = name + (name === 'mode' ? '' : ' num');
    row.appendChild(cell);
  }
  const move = document.createElement('td');
  const slider = document.createElement('input');
  slider.type = 'range';
  slider.min = String(HALVO_WIRE.position_min);
  slider.max = String(HALVO_WIRE.position_max);
  slider.step = '1';
  slider.className = 'move';
  slider.title = 'moves servo ' + servo.id + ' there in 0.3 s';
  slider.addEventListener('change', () => {
    call('servos/' + servo.id + '/goto', { position: Number(slider.value), duration_ms: 300 });
  });
  move.appendChild(slider);
  row.appendChild(move);
  const holdFree = document.createElement('td');
  for (const action of ['hold', 'free']) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = action;
    button.className = action;
    button.addEventListener('click', () => call('servos/' + servo.id + '/' + action));
    holdFree.appendChild(button);
  }
  row.appendChild(holdFree);
  row.appendChild(numberField(servo.id, 'stretch', 127));
  row.appendChild(numberField(servo.id, 'speed', 127));
  row.appendChild(numberField(servo.id, 'current_limit', 63));
  return row;
}

let shownIds = '';

function showServos(servos) {
  const rows = $('servo-rows');
  const ids = servos.map((s) => s.id).join(',');
  if (ids !== shownIds) {
    rows.replaceChildren(...servos.map(servoRow));
    shownIds = ids;
    for (const servo of servos) {
      const slider = rows.querySelector('tr[data-servo="' + servo.id + '"] input.move');
      slider.value = String(servo.target > 0 ? servo.target : 7500);
    }
  }
  $('no-servos').classList.toggle('hidden', servos.length > 0);
  for (const servo of servos) {
    const row = rows.querySelector('tr[data-servo="' + servo.id + '"]');
    for (const name of ['id', 'position', 'stretch', 'speed', 'current', 'mode']) {
      const value = servo[name];
      row.querySelector('td.' + name).textContent = value === -1 ? '?' : value;
    }
  }
}

function onStatus(status) {
  $('link-port').textContent = status.port;
  setState(status.state);
  $('link-options').textContent = status.options || '-';
  $('link-error').textContent = status.last_error || '-';
  showServos(status.servos);
  $('motion-state').textContent = status.playing ? 'playing' : 'idle';
  $('trace-state').textContent = status.recording ? 'recording' : 'not recording';
  recorded = status.recorded;
}

// ---- live stream -------------------------------------------------------

function connect() {
  const stream = new EventSource('/api/live?token=' + encodeURIComponent(token));
  stream.addEventListener('reading', (event) => onReading(JSON.parse(event.data)));
  stream.addEventListener('status', (event) => onStatus(JSON.parse(event.data)));
  stream.addEventListener('error', () => {
    // EventSource tries again by itself; until then the page says so.
    setState('unreachable');
    $('link-error').textContent = 'the console does not answer';
  });
}

// ---- controls ----------------------------------------------------------

// Fetched first, so that "nothing recorded yet" is a message on the page,
// not a page of its own.
let recorded = false;

async function downloadTrace(event) {
  event.preventDefault();
  if (!recorded) {
    show('trace: nothing has been recorded yet', true);
    return;
  }
  try {
    const response = await fetch('/api/trace', { headers: { 'X-Halvo-Token': token } });
    if (!response.ok) {
      show('trace: ' + (await response.json()).error, true);
      return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(await response.blob());
    link.download = 'line.trace';
    link.click();
    window.setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    show('', false);
  } catch (error) {
    show('trace: the console does not answer (' + error.message + ')', true);
  }
}

function setupControls() {
  $('scan').addEventListener('click', () => call('scan'));
  $('motion-play').addEventListener('click', () => {
    const motion = Number($('motion-number').value);
    if (!Number.isInteger(motion) || motion < 0 || motion > 3448) {
      show('the motion number must be a whole number 0-3448', true);
      return;
    }
    call('motion/play', { motion: motion });
  });
  $('motion-stop').addEventListener('click', () => call('motion/stop'));
  const keys = $('keys');
  for (let bit = 0; bit < 16; ++bit) {
    const key = document.createElement('button');
    key.type = 'button';
    key.textContent = 'K' + bit;
    key.title = 'remote key: button word bit ' + bit + ', pressed then released';
    key.addEventListener('click', async () => {
      if (await call('keys', { buttons: 1 << bit })) {
        window.setTimeout(() => call('keys', { buttons: 0 }), 150);
      }
    });
    keys.appendChild(key);
  }
  $('trace-start').addEventListener('click', () => call('trace/start'));
  $('trace-stop').addEventListener('click', () => call('trace/stop'));
  $('trace-download').addEventListener('click', downloadTrace);
}

window.addEventListener('DOMContentLoaded', () => {
  setupPlots();
  setupControls();
  connect();
});
