// The live plots: every servo's reported position, the analog inputs and
// the digital ports over the last 30 s, on one time axis. The axis follows
// the console's clock, not the readings, so that while the line is gone
// the plots run on empty and the line breaks (a gap, never a straight line
// drawn across it); the rate shown counts the readings that came.
'use strict';

const WINDOW_S = 30;
const AD_PORTS = 11;
const PIO_BITS = [0, 1, 2, 3, 5];
// Two readings further apart than this are not joined.
const GAP_S = 1.0;
// Wide enough for "11500" and the title: every plot's area starts here.
const Y_AXIS_PX = 62;

const plots = {};
const servoDatasets = new Map();  // servo ID -> dataset of plots.servos
// The console's clock: its time of the last reading, and when it came here.
const clock = { t: 0, at: 0 };
const arrivals = [];  // when the readings of the controller came, ms
// When servo positions alone came (a motion or teaching holds the line,
// so the controller is not read), ms: the rate then says they still come.
const positionArrivals = [];

// Readings taken in so far, and the last milliseconds from a reading on the
// line to its drawing on the page (system clock, the same machine's), for
// whoever watches the page: the tests and bench/run.
window.halvoReadings = 0;
window.halvoLatencies = [];
let undrawn = [];
let pendingDraw = false;

function color(i, n) { return 'hsl(' + Math.round((360 * i) / Math.max(n, 1)) + ', 65%, 45%)'; }

function makeChart(canvasId, yTitle, stepped) {
  return new Chart($(canvasId), {
    type: 'line',
    data: { datasets: [] },
    options: {
      animation: false,
      parsing: false,
      normalized: true,
      spanGaps: false,
      maintainAspectRatio: false,
      layout: { padding: { right: 8 } },
      elements: { point: { radius: 0 }, line: { borderWidth: 1.5, stepped: stepped } },
      scales: {
        x: { type: 'linear', title: { display: false }, ticks: { maxRotation: 0 } },
        y: { title: { display: true, text: yTitle }, ticks: { precision: 0 }, afterFit: (axis) => { axis.width = Y_AXIS_PX; } },
      },
      plugins: { legend: { position: 'top', labels: { boxWidth: 8, font: { size: 10 } } } },
    },
  });
}

function setupPlots() {
  plots.servos = makeChart('plot-servos', 'position', false);
  plots.analog = makeChart('plot-analog', 'analog value', false);
  for (let port = 0; port < AD_PORTS; ++port) {
    plots.analog.data.datasets.push({ label: 'AD' + port, data: [], borderColor: color(port, AD_PORTS) });
  }
  plots.digital = makeChart('plot-digital', 'port', true);
  PIO_BITS.forEach((bit, i) => {
    plots.digital.data.datasets.push({ label: 'PIO' + bit, data: [], borderColor: color(i, PIO_BITS.length) });
  });
  plots.digital.options.scales.x.title = { display: true, text: 's since the console started' };
  // One step line a port, stacked: the legend names them.
  Object.assign(plots.digital.options.scales.y, { min: -0.25, max: 7.25, ticks: { display: false } });
  readingListeners.push(onReading);
  statusListeners.push(onPlotStatus);
  window.setInterval(requestDraw, 250);
}

function servoDataset(id) {
  let set = servoDatasets.get(id);
  if (!set) {
    set = { label: jointLabel(id), data: [], servo: id };
    servoDatasets.set(id, set);
    plots.servos.data.datasets.push(set);
    plots.servos.data.datasets.sort((a, b) => a.servo - b.servo);
    const n = plots.servos.data.datasets.length;
    plots.servos.data.datasets.forEach((d, i) => { d.borderColor = color(i, n); });
    // A humanoid's legend would take the plot's room: the joint picked on
    // the figure or in the list is drawn bold instead.
    plots.servos.options.plugins.legend.display = n <= 8;
  }
  return set;
}

// Adds a point in time order; one after a silence longer than GAP_S starts
// a new line.
function addPoint(data, x, y) {
  const last = data.length > 0 ? data[data.length - 1] : null;
  if (last === null || x >= last.x) {
    if (last !== null && x - last.x > GAP_S) data.push({ x: (last.x + x) / 2, y: null });
    data.push({ x: x, y: y });
    return;
  }
  // A move's positions come after the move, so after readings taken since.
  let i = data.length - 1;
  while (i > 0 && data[i - 1].x > x) --i;
  data.splice(i, 0, { x: x, y: y });
}

function trim(data, oldest) {
  let drop = 0;
  while (drop < data.length && data[drop].x < oldest) ++drop;
  if (drop > 0) data.splice(0, drop);
}

function onReading(reading) {
  const t = reading.t / 1000;
  if (t >= clock.t) {
    clock.t = t;
    clock.at = performance.now();
  }
  // A reading of the controller (not a move's positions alone).
  if (reading.pio >= 0 || Object.keys(reading.ad).length > 0) {
    window.halvoReadings += 1;
    arrivals.push(performance.now());
    undrawn.push(reading.w);
  } else if (Object.keys(reading.servos).length > 0) {
    positionArrivals.push(performance.now());
  }
  for (const [port, value] of Object.entries(reading.ad)) {
    addPoint(plots.analog.data.datasets[Number(port)].data, t, value);
  }
  if (reading.pio >= 0) {
    // Each port a step line of its own, one above the other.
    PIO_BITS.forEach((bit, i) => {
      addPoint(plots.digital.data.datasets[i].data, t, i * 1.5 + ((reading.pio >> bit) & 1));
    });
  }
  for (const [id, position] of Object.entries(reading.servos)) {
    addPoint(servoDataset(Number(id)).data, t, position);
    reportPosition(Number(id), position);
  }
  requestDraw();
}

function onPlotStatus() {
  for (const set of servoDatasets.values()) {
    set.label = jointLabel(set.servo);
    set.borderWidth = set.servo === selectedJoint ? 3.5 : 1.5;
  }
}

// The console's time now: the last reading's, and the time since it came.
function consoleNow() {
  if (clock.at === 0) return 0;
  return clock.t + (performance.now() - clock.at) / 1000;
}

function requestDraw() {
  if (!pendingDraw) {
    pendingDraw = true;
    window.requestAnimationFrame(draw);
  }
}

// Over the last two seconds.
function perSecond(times) {
  const now = performance.now();
  while (times.length > 0 && times[0] < now - 2000) times.shift();
  return times.length / 2;
}

function readingsPerSecond() { return perSecond(arrivals); }

function draw() {
  pendingDraw = false;
  const now = consoleNow();
  const oldest = now - WINDOW_S;
  for (const chart of Object.values(plots)) {
    chart.data.datasets.forEach((d) => trim(d.data, oldest));
    chart.options.scales.x.min = Math.max(0, oldest);
    chart.options.scales.x.max = Math.max(now, WINDOW_S);
    chart.update('none');
  }
  const drawn = performance.timeOrigin + performance.now();
  for (const w of undrawn) window.halvoLatencies.push(drawn - w);
  undrawn = [];
  if (window.halvoLatencies.length > 2000) window.halvoLatencies.splice(0, 1000);
  const rate = perSecond(arrivals);
  const positions = perSecond(positionArrivals);
  $('rate').textContent = rate.toFixed(0) + ' readings/s' +
    (positions > 0 ? ', ' + positions.toFixed(0) + ' servo positions/s' : '') +
    (linkState === 'connected' ? '' : ', the line is ' + linkState) +
    (selectedJoint >= 0 ? '; ' + jointLabel(selectedJoint) + ' in bold' : '');
}
