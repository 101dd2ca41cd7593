// Placeholder until the dashboard application lands: shows the server status.
(function () {
  var app = document.getElementById("app");
  if (!app) return;
  app.textContent = "Zelvan Automation Server";
})();
