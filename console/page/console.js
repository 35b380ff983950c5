// The console's page, core: calls to the JSON API, the live stream (with
// its retries) and the link's status. plots.js draws the readings,
// joints.js the robot and its joints, studio.js the motion being made;
// start.js starts them. The server checks every value again; the limits
// here only keep the controls honest.
'use strict';

const token = new URLSearchParams(window.location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
// Where the calls of the robot shown go: the console's own line, or a
// robot of the fleet (fleet.js).
let apiBase = '/api/';

function show(text, isError) {
  const line = $('message');
  line.textContent = text;
  line.className = 'panel' + (isError ? ' error' : '');
}

// A POST to the API: its JSON answer, or null after saying what went wrong.
async function call(path, body) {
  try {
    const response = await fetch(apiBase + path, {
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

async function getJson(path) {
  const response = await fetch(apiBase + path, { headers: { 'X-Halvo-Token': token } });
  if (!response.ok) throw new Error((await response.json()).error);
  return response.json();
}

// Saves a reply of the API as a file the browser downloads.
async function download(path, name, what) {
  try {
    const response = await fetch('/api/' + path, { headers: { 'X-Halvo-Token': token } });
    if (!response.ok) {
      show(what + ': ' + (await response.json()).error, true);
      return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(await response.blob());
    link.download = name;
    link.click();
    window.setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    show('', false);
  } catch (error) {
    show(what + ': the console does not answer (' + error.message + ')', true);
  }
}

// ---- the link's status ---------------------------------------------------

const statusListeners = [];
let linkState = 'opening';

function setState(name) {
  linkState = name;
  const state = $('link-state');
  state.textContent = name;
  state.className = 'state ' + name.replace(' ', '-');
}

// Whoever watches the page (the tests) may count these.
window.halvoStreams = 0;
window.halvoRefusals = 0;

function onStatus(status) {
  $('link-port').textContent = status.port;
  setState(status.state);
  $('link-options').textContent = status.options || '-';
  $('link-error').textContent = status.last_error || '-';
  $('motion-state').textContent = status.playing ? 'playing' : 'idle';
  $('trace-state').textContent = status.recording ? 'recording' : 'not recording';
  recorded = status.recorded;
  for (const listener of statusListeners) listener(status);
}

// ---- the live stream -----------------------------------------------------

const readingListeners = [];
let stream = null;
let retryMs = 1000;

// The console keeps few live pages at once and refuses the rest (503),
// and it may be stopped and started again: a stream that ended for good
// is opened again, a little later each time, until it is taken.
function connect() {
  if (apiBase !== '/api/') return;  // a robot of the fleet: fleet.js asks for its readings
  stream = new EventSource('/api/live?token=' + encodeURIComponent(token));
  window.halvoStreams += 1;
  stream.addEventListener('open', () => { retryMs = 1000; });
  stream.addEventListener('reading', (event) => {
    const reading = JSON.parse(event.data);
    for (const listener of readingListeners) listener(reading);
  });
  stream.addEventListener('status', (event) => onStatus(JSON.parse(event.data)));
  stream.addEventListener('error', () => {
    if (stream.readyState !== EventSource.CLOSED) {
      // EventSource tries again by itself; until then the page says so.
      setState('unreachable');
      $('link-error').textContent = 'the console does not answer';
      return;
    }
    stream.close();
    explainRefusal();
    window.setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 8000);
  });
}

// A stream that was answered with an error: the console says why.
async function explainRefusal() {
  try {
    const response = await fetch('/api/live?token=' + encodeURIComponent(token),
      { headers: { Accept: 'text/event-stream' }, signal: AbortSignal.timeout(2000) });
    if (response.ok) {
      response.body.cancel();
      return;
    }
    const answer = await response.json();
    window.halvoRefusals += 1;
    setState('refused');
    $('link-error').textContent = answer.error + '; trying again';
  } catch (error) {
    setState('unreachable');
    $('link-error').textContent = 'the console does not answer; trying again';
  }
}

// ---- stored motions, the remote, the line spy ---------------------------

// Fetched first, so that "nothing recorded yet" is a message on the page,
// not a page of its own.
let recorded = false;

function setupConsoleControls() {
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
  $('trace-download').addEventListener('click', (event) => {
    event.preventDefault();
    if (!recorded) {
      show('trace: nothing has been recorded yet', true);
      return;
    }
    download('trace', 'line.trace', 'trace');
  });
}
