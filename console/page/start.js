// Starts the page: the plots, the robot, the motion, the other controls,
// then the robot's description and the live stream.
'use strict';

window.addEventListener('DOMContentLoaded', async () => {
  setupPlots();
  setupJoints();
  setupStudio();
  setupConsoleControls();
  await loadRobot();
  connect();
});
