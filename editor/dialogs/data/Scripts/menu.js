<SCRIPT LANGUAGE="JavaScript">
<!--
// A drop-down list of destinations and a Go button that goes to the chosen one.
function pennwickGo(list) {
	var url = list.options[list.selectedIndex].value;
	if (url != "none") window.location.href = url;
}
document.write('<form name="pennwickMenu"><select name="destination">');
/* PENNWICK */
document.write('</select> <input type="button" value="Go" onclick="pennwickGo(this.form.destination)"></form>');
// -->
</SCRIPT>
