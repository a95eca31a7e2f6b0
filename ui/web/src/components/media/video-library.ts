// The video library and its stylesheet, for the player to import on demand: together they outweigh every
// other part of the file views, and only a video that is played needs them, so they come in a chunk of
// their own rather than with every view that can open the player. The library's own Chinese texts
// (control labels, error display) come with it; a player made with the language "zh-CN" speaks them.
import videojs from 'video.js';
import zhCN from 'video.js/dist/lang/zh-CN.json';
import 'video.js/dist/video-js.css';

videojs.addLanguage('zh-CN', zhCN);

export default videojs;
