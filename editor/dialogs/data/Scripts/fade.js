<SCRIPT LANGUAGE="JavaScript">
<!--
// Fades the page background from one colour to another as the page is first
// shown: fade(red, green, blue, red, green, blue, speed), speed 2 (fast) to 255.
function fade(r1, g1, b1, r2, g2, b2, speed) {
	var steps = 32, step = 0;
	function hex(n) {
		var s = Math.round(n).toString(16);
		return s.length < 2 ? "0" + s : s;
	}
	function tick() {
		var t = step / steps;
		document.bgColor = "#" + hex(r1 + (r2 - r1) * t) + hex(g1 + (g2 - g1) * t) + hex(b1 + (b2 - b1) * t);
		if (step++ < steps) setTimeout(tick, speed);
	}
	tick();
}
/* PENNWICK */
// -->
</SCRIPT>
