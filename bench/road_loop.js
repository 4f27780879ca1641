// The measuring loop the page runs, shared by the floor program and the
// program's page (bench/road.mjs): `calls` calls, `flight` at a time. With
// one in flight it records the mean time per call of every `group` calls
// (the page's clock is too coarse for one call).
function measure(call, calls, group, flight) {
  return new Promise(function (done, fail) {
    var t0 = performance.now();
    var samples = [];
    var finished = 0, started = 0, g0 = t0;
    function one() {
      started++;
      call().then(function () {
        finished++;
        if (flight <= 1 && finished % group === 0) {
          var t = performance.now();
          samples.push((t - g0) / group);
          g0 = t;
        }
        if (finished === calls) done({ samples: samples, ms: performance.now() - t0, calls: calls });
        else if (started < calls) one();
      }, fail);
    }
    for (var k = 0; k < Math.max(1, flight) && started < calls; k++) one();
  });
}
