// The fleet, when the console has a broker (--broker): the robots on it,
// each with its state, and the usual views for the one chosen. Its calls
// go to /api/fleet/NAME/ (apiBase), which sends them through the broker,
// and its status and readings are asked for a few times a second. The
// console's own line stays the first choice. Without a broker the console
// names none in /api/fleet and the fleet stays hidden.
'use strict';

const FLEET_LIST_MS = 1000;
const FLEET_POLL_MS = 100;
// chosen: '' for the console's own line; polling counts the choices, so
// that the poll of a robot no longer chosen ends.
const fleetView = { chosen: '', after: 0, polling: 0 };
window.halvoFleet = null;  // the last list, for whoever watches the page

function fleetCell(text, className) {
  const cell = document.createElement('td');
  cell.textContent = text;
  cell.className = className;
  return cell;
}

function fleetRow(name, label, online, link, lastError) {
  const row = document.createElement('tr');
  row.dataset.robot = name;
  row.classList.toggle('chosen', name === fleetView.chosen);
  const choose = document.createElement('button');
  choose.type = 'button';
  choose.className = 'choose';
  choose.textContent = label;
  choose.title = name ? 'shows robot ' + name + ' and commands it through the broker'
    : 'shows the robot on the console\'s own line';
  choose.addEventListener('click', () => chooseRobot(name));
  const first = document.createElement('td');
  first.appendChild(choose);
  row.append(first, fleetCell(online, 'online ' + online), fleetCell(link, 'link'),
    fleetCell(lastError || '-', 'error'));
  return row;
}

function showFleet(list) {
  window.halvoFleet = list;
  $('fleet').classList.remove('hidden');
  $('fleet-broker').textContent = list.broker + (list.connected ? ''
    : ', not connected' + (list.error ? ': ' + list.error : ''));
  $('fleet-chosen').textContent = fleetView.chosen ? 'showing ' + fleetView.chosen
    : 'showing the console\'s own line';
  const rows = [fleetRow('', 'this console', '-', '-', '')];
  for (const robot of list.robots) {
    rows.push(fleetRow(robot.name, robot.name, robot.online ? 'online' : 'offline', robot.link,
      robot.last_error));
  }
  $('fleet-rows').replaceChildren(...rows);
}

// false once the console has said it has no broker.
async function refreshFleet() {
  try {
    const response = await fetch('/api/fleet', { headers: { 'X-Halvo-Token': token } });
    if (!response.ok) return true;
    const list = await response.json();
    if (!list.broker) return false;
    showFleet(list);
  } catch (error) {
    $('fleet-broker').textContent = 'the console does not answer';
  }
  return true;
}

// The views start empty for the robot chosen.
function clearViews() {
  for (const chart of Object.values(plots)) {
    for (const set of chart.data.datasets) set.data.length = 0;
  }
  plots.servos.data.datasets.length = 0;
  servoDatasets.clear();
  arrivals.length = 0;  // the rate shown counts the robot chosen alone
  servosById = new Map();
  shownIds = '';
  requestDraw();
}

async function pollRobot(generation) {
  let first = true;
  while (generation === fleetView.polling) {
    try {
      const answer = await getJson('readings/' + fleetView.after);
      if (generation !== fleetView.polling) return;
      fleetView.after = answer.last;
      onStatus(answer.status);
      // From the moment it is chosen, as the console's own readings are:
      // the ones the console kept from before would count as just come.
      for (const reading of first ? [] : answer.readings) {
        for (const listener of readingListeners) listener(reading);
      }
      first = false;
    } catch (error) {
      if (generation !== fleetView.polling) return;
      setState('unreachable');
      $('link-error').textContent = error.message;
    }
    await new Promise((done) => window.setTimeout(done, FLEET_POLL_MS));
  }
}

async function chooseRobot(name) {
  if (name === fleetView.chosen) return;
  fleetView.chosen = name;
  fleetView.after = 0;
  fleetView.polling += 1;
  const generation = fleetView.polling;
  dropMoves();
  if (stream) stream.close();
  apiBase = name ? '/api/fleet/' + encodeURIComponent(name) + '/' : '/api/';
  document.body.classList.toggle('fleet-robot', name !== '');
  show('', false);
  clearViews();
  await loadRobot();
  if (generation !== fleetView.polling) return;
  if (name) pollRobot(generation);
  else connect();
  refreshFleet();
}

window.addEventListener('DOMContentLoaded', async () => {
  if (!(await refreshFleet())) return;
  window.setInterval(refreshFleet, FLEET_LIST_MS);
});
