// Stands in for the application until the page is built into the desktop.
const root = document.getElementById("root");
const title = document.createElement("h1");
title.textContent = "Orvane Agent 工具箱";
const note = document.createElement("p");
note.textContent = "页面尚未构建";
root.append(title, note);
