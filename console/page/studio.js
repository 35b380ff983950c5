// The motion being made: keyframes captured from the robot (after moving
// its joints on the page), or taught by hand (the engine's teacher frees
// the joints ticked "teach", holds the others and samples them while a
// person moves them: a keyframe on each capture and at an interval), a
// timeline and a list to edit them, played once, a number of times or in
// a loop, and saved or opened as a pose file. The keyframes live in the
// console (/api/studio); this page shows them and sends each edit.
'use strict';

const PROFILES = ['minjerk', 'spline', 'linear', 'eased', 'step'];
// Nothing taught yet, or a studio that does not teach (a fleet robot's).
const NO_TEACHING = { teaching: false, ids: [], samples_taken: 0, captures_asked: 0, beyond_limits: 0, error: '' };
let studio = { keyframes: [], duration_ms: 0, playing: false, passes: 0, played_ms: 0, error: '',
  teach: NO_TEACHING };
let selectedKeyframe = -1;
let studioPoll = null;

async function refreshStudio() {
  try {
    studio = await getJson('studio');
    studio.teach = studio.teach || NO_TEACHING;
  } catch (error) {
    show('motion: ' + error.message, true);
    return;
  }
  showStudio();
  const busy = studio.playing || studio.teach.teaching;
  if (busy && studioPoll === null) {
    studioPoll = window.setInterval(refreshStudio, 250);
  } else if (!busy && studioPoll !== null) {
    window.clearInterval(studioPoll);
    studioPoll = null;
  }
}

async function studioCall(path, body) {
  const answer = await call('studio/' + path, body);
  await refreshStudio();
  return answer;
}

function studioSummary() {
  const n = studio.keyframes.length;
  if (n === 0) return 'no keyframes';
  let text = n + ' keyframe' + (n === 1 ? '' : 's') + ', ' + (studio.duration_ms / 1000).toFixed(2) + ' s';
  if (studio.playing) {
    text += ' - playing ' + (studio.passes === 0 ? 'in a loop'
      : studio.passes + (studio.passes === 1 ? ' time' : ' times')) +
      ', ' + (studio.played_ms / 1000).toFixed(1) + ' s so far';
  }
  if (studio.error) text += ' - stopped: ' + studio.error;
  return text;
}

function teachSummary() {
  const t = studio.teach;
  const names = t.ids.map(jointLabel).join(', ');
  if (t.teaching) {
    return 'teaching ' + names + ' by hand: ' + t.samples_taken + ' samples' +
      (t.every_ms > 0 ? ', a keyframe every ' + t.every_ms + ' ms' : '') +
      (t.captures_asked > 0 ? ', ' + t.captures_asked + ' captured' : '');
  }
  if (t.error) return 'teaching failed: ' + t.error;
  if (t.ids.length === 0) return '';
  return 'taught ' + names + ': ' + t.samples_taken + ' samples' +
    (t.beyond_limits > 0 ? ', ' + t.beyond_limits + ' past a limit (taught as the limit)' : '');
}

function showStudio() {
  $('studio-state').textContent = studioSummary();
  $('teach-state').textContent = teachSummary();
  const teaching = studio.teach.teaching;
  $('play').disabled = studio.playing || teaching;
  $('teach').disabled = studio.playing || teaching;
  $('teach-done').disabled = !teaching;
  $('capture').title = teaching ? 'a keyframe of the joints being taught, where the hand has them now'
    : 'adds a keyframe: where every servo stands now';
  if (selectedKeyframe >= studio.keyframes.length) selectedKeyframe = studio.keyframes.length - 1;
  showTimeline();
  showKeyframeRows();
}

// ---- the timeline ----------------------------------------------------------

function timelineSpan() { return Math.max(studio.duration_ms, 1000); }

function showTimeline() {
  const marks = $('timeline-marks');
  marks.replaceChildren(...studio.keyframes.map((keyframe, index) => {
    const mark = document.createElement('div');
    mark.className = 'mark' + (index === selectedKeyframe ? ' selected' : '');
    mark.dataset.keyframe = String(index);
    mark.textContent = String(index + 1);
    mark.style.left = (100 * keyframe.t_ms / timelineSpan()) + '%';
    mark.title = keyframe.t_ms + ' ms';
    mark.addEventListener('pointerdown', (event) => dragMark(event, mark, index));
    return mark;
  }));
}

// A mark dragged along the timeline gives its keyframe a new time (whole
// 10 ms), sent when it is let go; a click selects it.
function dragMark(event, mark, index) {
  event.preventDefault();
  const box = $('timeline-marks').getBoundingClientRect();
  const span = timelineSpan();
  const startX = event.clientX;
  let t = studio.keyframes[index].t_ms;
  mark.setPointerCapture(event.pointerId);
  const onMove = (move) => {
    t = Math.round((Math.min(Math.max(move.clientX - box.left, 0), box.width) / box.width) * span / 10) * 10;
    mark.style.left = (100 * t / span) + '%';
    mark.title = t + ' ms';
  };
  const onUp = async (up) => {
    mark.removeEventListener('pointermove', onMove);
    mark.removeEventListener('pointerup', onUp);
    selectKeyframe(index);
    if (Math.abs(up.clientX - startX) > 3 && t !== studio.keyframes[index].t_ms) {
      const answer = await studioCall('keyframes/' + index, { t_ms: t });
      if (answer) selectKeyframe(answer.index);
    }
  };
  mark.addEventListener('pointermove', onMove);
  mark.addEventListener('pointerup', onUp);
}

function selectKeyframe(index) {
  selectedKeyframe = index;
  for (const element of document.querySelectorAll('[data-keyframe]')) {
    element.classList.toggle('selected', Number(element.dataset.keyframe) === index);
  }
}

// ---- the list --------------------------------------------------------------

function button(text, title, action) {
  const element = document.createElement('button');
  element.type = 'button';
  element.textContent = text;
  element.title = title;
  element.addEventListener('click', action);
  return element;
}

function keyframeRow(keyframe, index) {
  const row = document.createElement('tr');
  row.dataset.keyframe = String(index);
  row.className = index === selectedKeyframe ? 'selected' : '';
  row.addEventListener('click', () => selectKeyframe(index));
  const number = document.createElement('td');
  number.textContent = String(index + 1);
  const time = document.createElement('td');
  const field = document.createElement('input');
  field.type = 'number';
  field.min = '0';
  field.max = '3600000';
  field.step = '10';
  field.value = String(keyframe.t_ms);
  field.className = 'time';
  field.addEventListener('change', async () => {
    const t = Number(field.value);
    if (!Number.isFinite(t) || t < 0 || t > 3600000) {
      show('a keyframe time is 0-3600000 ms', true);
      return;
    }
    const answer = await studioCall('keyframes/' + index, { t_ms: t });
    if (answer) selectKeyframe(answer.index);
  });
  time.appendChild(field);
  const profile = document.createElement('td');
  const choice = document.createElement('select');
  choice.className = 'profile';
  choice.title = 'the curve of the segment that ends at this keyframe';
  for (const name of PROFILES) choice.appendChild(new Option(name, name, false, name === keyframe.profile));
  choice.addEventListener('change', () => studioCall('keyframes/' + index, { profile: choice.value }));
  profile.appendChild(choice);
  const servos = document.createElement('td');
  const ids = Object.keys(keyframe.positions);
  servos.textContent = String(ids.length);
  servos.title = ids.map((id) => jointLabel(Number(id)) + ' ' + shownValue(Number(id), keyframe.positions[id])).join(', ');
  const actions = document.createElement('td');
  actions.append(
    button('go to', 'moves the robot into this keyframe', () => {
      dropMoves();
      call('studio/keyframes/' + index + '/goto', { duration_ms: 600 });
    }),
    button('update', 'puts where the robot stands now into this keyframe',
      () => studioCall('capture', { index: index })),
    button('delete', 'removes this keyframe', () => studioCall('keyframes/' + index + '/delete')));
  row.append(number, time, profile, servos, actions);
  return row;
}

function showKeyframeRows() {
  $('keyframe-rows').replaceChildren(...studio.keyframes.map(keyframeRow));
}

// ---- play, save, open --------------------------------------------------------

async function play() {
  const loop = $('loop').checked;
  const repeat = Number($('repeat').value);
  if (!loop && (!Number.isInteger(repeat) || repeat < 1 || repeat > 1000)) {
    show('a motion plays 1-1000 times, or in a loop', true);
    return;
  }
  dropMoves();
  await call('studio/play', loop ? { loop: true } : { repeat: repeat });
  await refreshStudio();
}

async function openPose() {
  const input = $('pose-open');
  const file = input.files[0];
  if (!file) return;
  const text = await file.text();
  const answer = await studioCall('pose', { name: file.name, text: text });
  if (answer) show('opened ' + file.name + ': ' + answer.keyframes + ' keyframes', false);
  input.value = '';
}

// ---- teaching by hand -------------------------------------------------------

async function startTeaching() {
  const ids = [...document.querySelectorAll('#joint-rows input.teach:checked')]
    .map((box) => Number(box.closest('[data-servo]').dataset.servo));
  if (ids.length === 0) {
    show('tick "teach" on the joints to move by hand first', true);
    return;
  }
  const every = Number($('teach-every').value || 0);
  if (!Number.isFinite(every) || every < 0 || every > 3600000) {
    show('a keyframe every 0 (on Capture only) to 3600000 ms', true);
    return;
  }
  dropMoves();
  await studioCall('teach', { ids: ids, every_ms: every });
}

function setupStudio() {
  $('capture').addEventListener('click', async () => {
    // While teaching, the teacher makes the keyframe, of its next sample.
    if (studio.teach.teaching) {
      await studioCall('teach/capture');
      return;
    }
    const answer = await studioCall('capture');
    if (answer) selectKeyframe(answer.index);
  });
  $('teach').addEventListener('click', startTeaching);
  $('teach-done').addEventListener('click', () => studioCall('teach/stop'));
  $('play').addEventListener('click', play);
  $('pose-save').addEventListener('click', () => download('studio/pose', 'motion.pose', 'save'));
  $('pose-open').addEventListener('change', openPose);
  $('clear').addEventListener('click', () => studioCall('clear'));
  // A stop ends a motion playing: the list shows it.
  for (const id of ['stop-all', 'free-all']) {
    $(id).addEventListener('click', () => window.setTimeout(refreshStudio, 300));
  }
  refreshStudio();
}
