// The line's health in the page's header: the readings a second the page
// gets, and from the console's status the replies that came damaged or
// late since the line opened and the servos that did not answer when last
// asked or answered the scan only damaged. Red while a servo is missing,
// amber once replies came damaged or late.
'use strict';

function showLineHealth(status) {
  const health = status.health;
  const shown = $('line-health');
  if (!health || !shown) return;
  const parts = [readingsPerSecond().toFixed(0) + ' readings/s',
    health.damaged_replies + ' damaged'];
  if (health.late_replies > 0) parts.push(health.late_replies + ' late');
  parts.push(health.missing.length > 0 ? 'missing ' + health.missing.join(', ') : 'none missing');
  if (health.never_whole.length > 0) parts.push('never whole ' + health.never_whole.join(', '));
  shown.textContent = parts.join(', ');
  const kind = health.missing.length + health.never_whole.length > 0 ? 'gone'
    : health.damaged_replies + health.late_replies > 0 ? 'no-answer' : 'connected';
  shown.className = 'state ' + kind;
}

statusListeners.push(showLineHealth);
